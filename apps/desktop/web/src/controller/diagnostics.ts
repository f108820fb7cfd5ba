// Fetching the diagnostics record: one fetch at a time, at most 7 s.
import type { Diagnostics } from '../bridge/records';
import type { ControllerCore } from './core';

export const DIAGNOSTICS_TIMEOUT_MS = 7_000;

export class DiagnosticsFetch {
  // Held until the native call settles, also after the deadline passed, so
  // that a slow collection is never asked for twice.
  private pending: Promise<void> | null = null;

  constructor(private readonly core: ControllerCore) {}

  // A reply after the deadline is dropped; the last record stays.
  refresh = (): Promise<void> => {
    if (this.pending) return this.pending;
    const { core } = this;
    const fetch = core.bridge.callNative<Diagnostics>('diagnostics', { detailedStats: core.state.detailedStats });
    let timer: ReturnType<typeof setTimeout> | null = null;
    const deadline = new Promise<never>((_, reject) => {
      timer = setTimeout(() => reject(new Error('diagnostics_timeout')), DIAGNOSTICS_TIMEOUT_MS);
    });
    const done = Promise.race([fetch, deadline])
      .then(
        (diagnostics) => core.setFetched({ diagnostics, diagnosticsFailed: false }),
        () => core.set({ diagnosticsFailed: true }),
      )
      .finally(() => {
        if (timer !== null) clearTimeout(timer);
      });
    this.pending = done;
    const release = () => {
      if (this.pending === done) this.pending = null;
    };
    fetch.then(release, release);
    return done;
  };
}
