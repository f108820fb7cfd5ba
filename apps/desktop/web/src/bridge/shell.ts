// The desktop shell's page interface, installed before the page's scripts
// run. Only the bridge and the window module reach it.
export type NativeEvent<T = unknown> = { event: string; id: number; payload: T };

export type Unlisten = () => void;

export interface ShellInterface {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: NativeEvent) => void): Promise<Unlisten>;
  readonly windowLabel: string;
}

declare global {
  interface Window {
    __ZORVEL_SHELL__?: boolean;
    __ZORVEL__?: ShellInterface;
  }
}

export function shellMarked(): boolean {
  return typeof window !== 'undefined' && window.__ZORVEL_SHELL__ === true;
}

// The shell's object, or an error value when the page was marked but the
// object is missing.
export function shellInterface(): ShellInterface {
  const shell = typeof window !== 'undefined' ? window.__ZORVEL__ : undefined;
  if (!shell) throw new Error('native_required');
  return shell;
}
