// A repeating call that never overlaps itself.
//   "every": runs at `first` ms (0 = at once), then on a fixed period; a tick
//            that finds the previous run pending is skipped.
//   "after": runs at once, then `period` ms after each run has settled (a
//            function gives the pause anew after each run).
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

  constructor(
    private readonly run: () => Promise<unknown>,
    private readonly timing: PollTiming,
  ) {}

  // Starts the poll, or restarts it when `key` differs from the running one.
  want(key: unknown): void {
    if (this.active && Object.is(key, this.key)) return;
    this.stop();
    this.active = true;
    this.key = key;
    const generation = this.generation;
    if (this.timing.kind === 'every') {
      const { first, period } = this.timing;
      const begin = () => {
        if (generation !== this.generation) return;
        this.tick(generation);
        this.interval = setInterval(() => this.tick(generation), period);
      };
      if (first === period) {
        this.interval = setInterval(() => this.tick(generation), period);
      } else if (first === 0) {
        begin();
      } else {
        this.timer = setTimeout(begin, first);
      }
    } else {
      this.tick(generation);
    }
  }

  stop(): void {
    this.generation += 1;
    this.active = false;
    this.key = undefined;
    this.running = false;
    if (this.timer !== null) clearTimeout(this.timer);
    if (this.interval !== null) clearInterval(this.interval);
    this.timer = null;
    this.interval = null;
  }

  private tick(generation: number): void {
    if (this.running || generation !== this.generation) return;
    this.running = true;
    const settled = () => {
      if (generation !== this.generation) return;
      this.running = false;
      if (this.timing.kind === 'after') {
        const { period } = this.timing;
        this.timer = setTimeout(() => this.tick(generation), typeof period === 'function' ? period() : period);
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
