// A repeating call that never overlaps itself.
//   "every": runs at `first` ms (0 = at once), then on a fixed period; a tick
//            that finds the previous run pending is skipped.
//   "after": runs at once, then `period` ms after each run has settled (a
//            function gives the pause anew after each run).
// A paused poll keeps its schedule: wanted again with the same key, it runs
// when its next run was due, at once if that time has passed.
export type PollTiming =
  | { kind: 'every'; first: number; period: number }
  | { kind: 'after'; period: number | (() => number) };

export class Poll {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private interval: ReturnType<typeof setInterval> | null = null;
  private running = false;
  // Bumped by stop(): a run that settles after it schedules nothing.
  private generation = 0;
  private key: unknown = undefined;
  private active = false;
  // When the next run is due (Date.now() time); none while a run is pending
  // in "after" timing, whose next run is then due as soon as it settles.
  private due: number | null = null;
  private paused = false;

  constructor(
    private readonly run: () => Promise<unknown>,
    private readonly timing: PollTiming,
  ) {}

  // Starts the poll, or restarts it when `key` differs from the running one.
  want(key: unknown): void {
    if (this.active && Object.is(key, this.key)) return;
    const resumed = this.paused && Object.is(key, this.key);
    const wait = resumed ? Math.max(0, (this.due ?? 0) - Date.now()) : this.firstWait();
    this.stop();
    this.active = true;
    this.key = key;
    const generation = this.generation;
    if (this.timing.kind === 'every') {
      const { period } = this.timing;
      const begin = () => {
        if (generation !== this.generation) return;
        this.tick(generation);
        this.interval = setInterval(() => this.tick(generation), period);
      };
      this.due = Date.now() + wait;
      if (wait === 0) begin();
      else this.timer = setTimeout(begin, wait);
    } else if (wait === 0) {
      this.tick(generation);
    } else {
      this.due = Date.now() + wait;
      this.timer = setTimeout(() => this.tick(generation), wait);
    }
  }

  // Stops the poll until it is wanted again with the same key, which resumes
  // its schedule; wanted with another key it starts afresh.
  pause(): void {
    if (!this.active) return;
    const { key, due } = this;
    this.stop();
    this.key = key;
    this.due = due;
    this.paused = true;
  }

  stop(): void {
    this.generation += 1;
    this.active = false;
    this.paused = false;
    this.key = undefined;
    this.due = null;
    this.running = false;
    if (this.timer !== null) clearTimeout(this.timer);
    if (this.interval !== null) clearInterval(this.interval);
    this.timer = null;
    this.interval = null;
  }

  private firstWait(): number {
    return this.timing.kind === 'every' ? this.timing.first : 0;
  }

  private tick(generation: number): void {
    if (this.running || generation !== this.generation) return;
    this.running = true;
    if (this.timing.kind === 'every') this.due = Date.now() + this.timing.period;
    else this.due = null;
    const settled = () => {
      if (generation !== this.generation) return;
      this.running = false;
      if (this.timing.kind === 'after') {
        const { period } = this.timing;
        const pause = typeof period === 'function' ? period() : period;
        this.due = Date.now() + pause;
        this.timer = setTimeout(() => this.tick(generation), pause);
      }
    };
    let pending: Promise<unknown>;
    try {
      pending = this.run();
    } catch {
      pending = Promise.resolve();
    }
    pending.then(settled, settled);
  }
}
