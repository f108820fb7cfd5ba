// The page's test fixture: a bridge that records every command and answers
// from the sandbox unless a test gives an answer of its own. Events reach the
// page's listeners through the sandbox, as in tutorial mode.
import { DEFAULT_PREFERENCES } from '../bridge/defaults';
import type { EventHandler, NativeBridge, Unlisten } from '../bridge/nativeBridge';
import type { Preferences } from '../bridge/preferences';
import { createTutorialBackend, type SandboxBackend } from './tutorialBackend';

export type Call = { command: string; args: Record<string, unknown> };

export type Deferred<T = unknown> = {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (failure: unknown) => void;
};

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (failure: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

// An answer: a value, a failure (`fail`), a function of the arguments, or a
// list taken one per call (the last one stays).
export type Answer = unknown;
export const fail = (code: string) => ({ [FAILURE]: code });
const FAILURE = Symbol('failure');

export type BridgeMode = 'native' | 'tutorial' | 'browser';

// "api GET /me" for backend paths (query string dropped), else the command.
export function callKey(call: Call): string {
  if (call.command !== 'api') return call.command;
  const path = String(call.args.path).replace(/^\/api\/v1/, '');
  return `api ${String(call.args.method)} ${path.split('?')[0]}`;
}

export class RecordingBridge implements NativeBridge {
  readonly tutorialMode: boolean;
  readonly inShell: boolean;
  readonly nativeAvailable: boolean;
  readonly sandbox: SandboxBackend;
  readonly calls: Call[] = [];
  readonly listened: string[] = [];
  readonly unlistened: string[] = [];
  private readonly answers = new Map<string, Answer[]>();

  constructor(mode: BridgeMode = 'native', search = '', preferences?: Preferences) {
    this.tutorialMode = mode === 'tutorial';
    this.inShell = mode !== 'browser';
    this.nativeAvailable = mode === 'native';
    this.sandbox = createTutorialBackend(preferences ?? (structuredClone(DEFAULT_PREFERENCES) as Preferences), search);
  }

  // Answers for `key` (see callKey), one per call; the last one stays.
  on(key: string, ...answers: Answer[]): this {
    this.answers.set(key, answers);
    return this;
  }

  // The next call of `key` waits until the test settles it.
  hold<T = unknown>(key: string): Deferred<T> {
    const wait = deferred<T>();
    const queued = this.answers.get(key) ?? [];
    this.answers.set(key, [() => wait.promise, ...queued]);
    return wait;
  }

  emit(event: string, payload: unknown): void {
    this.sandbox.emit(event, payload);
  }

  // The recorded calls as keys, optionally only those matching.
  log(filter?: (key: string) => boolean): string[] {
    const keys = this.calls.map(callKey);
    return filter ? keys.filter(filter) : keys;
  }

  argsOf(key: string): Record<string, unknown>[] {
    return this.calls.filter((call) => callKey(call) === key).map((call) => call.args);
  }

  callNative<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    const call = { command, args: structuredClone(args) };
    this.calls.push(call);
    const key = callKey(call);
    const queued = this.answers.get(key);
    if (!queued || queued.length === 0) return this.sandbox.call(command, args) as Promise<T>;
    const answer = queued.length > 1 ? queued.shift() : queued[0];
    return Promise.resolve()
      .then(() => (typeof answer === 'function' ? (answer as (a: unknown) => unknown)(args) : answer))
      .then((value) => {
        if (value && typeof value === 'object' && FAILURE in value) throw (value as Record<symbol, string>)[FAILURE];
        return structuredClone(value) as T;
      });
  }

  callApi<T = unknown>(path: string, method = 'GET', body: unknown = null): Promise<T> {
    return this.callNative<T>('api', { path: `/api/v1${path}`, method, body: body === undefined ? null : body });
  }

  listenNative(event: string, handler: EventHandler): Promise<Unlisten> {
    this.listened.push(event);
    return this.sandbox.listen(event, handler).then((unlisten) => () => {
      this.unlistened.push(event);
      unlisten();
    });
  }
}
