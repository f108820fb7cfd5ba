// The page's only road to the native side: commands behind a one-time
// readiness gate, the backend proxy, native events, error codes and texts.
import { hasText, tableFor, translate, type TranslationTable } from '../i18n/table';
import { createTutorialBackend, type TutorialBackend } from '../sandbox/tutorialBackend';
import { DEFAULT_PREFERENCES } from './defaults';
import type { Preferences } from './preferences';
import { shellInterface, shellMarked, type NativeEvent, type ShellInterface, type Unlisten } from './shell';

export type { NativeEvent, Unlisten } from './shell';
export type { Preferences, NetworkSettings } from './preferences';
export { DEFAULT_NETWORK_SETTINGS, DEFAULT_PREFERENCES } from './defaults';

export const NATIVE_REQUIRED = 'native_required';
const API_PREFIX = '/api/v1';
const WAIT_FOR_NATIVE = 'wait_for_native';

export type Args = Record<string, unknown>;
export type EventHandler = (event: NativeEvent) => void;

export interface NativeBridge {
  readonly tutorialMode: boolean;
  readonly inShell: boolean;
  readonly nativeAvailable: boolean;
  callNative<T = unknown>(command: string, args?: Args): Promise<T>;
  callApi<T = unknown>(path: string, method?: string, body?: unknown): Promise<T>;
  listenNative(event: string, handler: EventHandler): Promise<Unlisten>;
}

export type BridgeEnvironment = {
  search: string;
  inShell: boolean;
  shell: () => ShellInterface;
  tutorial: () => TutorialBackend;
};

function invokeShell(shell: () => ShellInterface, command: string, args: Args): Promise<unknown> {
  // A shell that throws instead of rejecting still fails only this call.
  return new Promise((resolve, reject) => {
    try {
      resolve(shell().invoke(command, args));
    } catch (failure) {
      reject(failure);
    }
  });
}

export function createNativeBridge(env: BridgeEnvironment): NativeBridge {
  const tutorialMode = new URLSearchParams(env.search).has('tutorial');
  const inShell = env.inShell;
  const nativeAvailable = inShell && !tutorialMode;
  const tutorial = tutorialMode ? env.tutorial() : null;

  // Empty, or the one pending or settled wait_for_native; emptied on failure
  // so that the next call asks again.
  let gate: Promise<unknown> | null = null;
  let passed = false;

  function ready(): Promise<unknown> {
    if (passed) return Promise.resolve(null);
    if (!gate) {
      const pending = invokeShell(env.shell, WAIT_FOR_NATIVE, {});
      gate = pending;
      pending.then(
        () => {
          passed = true;
        },
        () => {
          if (gate === pending) gate = null;
        },
      );
    }
    return gate;
  }

  async function callNative<T>(command: string, args: Args = {}): Promise<T> {
    if (tutorial) return (await tutorial.call(command, args)) as T;
    if (!nativeAvailable) throw new Error(NATIVE_REQUIRED);
    const readiness = await ready();
    // The gate already asked; asking again would only repeat its answer.
    if (command === WAIT_FOR_NATIVE) return readiness as T;
    return (await invokeShell(env.shell, command, args)) as T;
  }

  function callApi<T>(path: string, method: string = 'GET', body: unknown = null): Promise<T> {
    return callNative<T>('api', { path: API_PREFIX + path, method, body: body === undefined ? null : body });
  }

  function listenNative(event: string, handler: EventHandler): Promise<Unlisten> {
    if (tutorial) return tutorial.listen(event, handler);
    // A plain browser has nothing to listen to; its calls fail instead.
    if (!inShell) return Promise.resolve(() => {});
    return new Promise((resolve, reject) => {
      try {
        resolve(env.shell().listen(event, handler));
      } catch (failure) {
        reject(failure);
      }
    });
  }

  return { tutorialMode, inShell, nativeAvailable, callNative, callApi, listenNative };
}

export function errorCode(failure: unknown): string {
  let text: string;
  if (failure instanceof Error) text = failure.message;
  else if (failure && typeof failure === 'object' && typeof (failure as { message?: unknown }).message === 'string')
    text = (failure as { message: string }).message;
  else text = String(failure);
  return text.startsWith('Error: ') ? text.slice('Error: '.length) : text;
}

export function errorTextFrom(table: TranslationTable, code: string): string {
  const key = `error_${code}`;
  if (hasText(table, key)) return translate(table, key);
  return translate(table, code === NATIVE_REQUIRED ? NATIVE_REQUIRED : 'error_request_failed');
}

// The text of a failure's code in the language of the preferences.
export function errorText(code: string, language: string): string {
  return errorTextFrom(tableFor(language), code);
}

const bridge = createNativeBridge({
  search: typeof window !== 'undefined' ? window.location.search : '',
  inShell: shellMarked(),
  shell: shellInterface,
  tutorial: () =>
    createTutorialBackend(
      structuredClone(DEFAULT_PREFERENCES) as Preferences,
      typeof window !== 'undefined' ? window.location.search : '',
    ),
});

export const NativeBridge: NativeBridge = bridge;
export const { tutorialMode, inShell, nativeAvailable } = bridge;
export const callNative = bridge.callNative;
export const callApi = bridge.callApi;
export const listenNative = bridge.listenNative;
