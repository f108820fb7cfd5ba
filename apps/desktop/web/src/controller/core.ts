// The controller's state and the few pieces every operation builds on: one
// writer, synchronous updates, subscribers told once per outermost change.
import { errorCode, type NativeBridge } from '../bridge/nativeBridge';
import type { Preferences } from '../bridge/preferences';
import type { ControllerState } from './state';

// The answers of save_preferences for a record it did not store: refused,
// not written, or no native side to take it. Any other code is that of the
// synchronisation run after the record was stored and written.
const NOT_STORED = new Set(['invalid_preferences', 'config_unavailable', 'native_required', 'native_startup_timeout']);

export function storedDespite(code: string): boolean {
  return /^[a-z][a-z0-9_]*$/.test(code) && !NOT_STORED.has(code);
}

export type Patch = Partial<ControllerState>;

// Equal as JSON values: arrays and plain objects by their contents, anything
// else by identity. The native side repeats some records unchanged (the
// network list on every 2 s pass); keeping the held copy then redraws nothing.
export function sameValue(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (Array.isArray(a)) {
    return Array.isArray(b) && a.length === b.length && a.every((item, i) => sameValue(item, b[i]));
  }
  if (!plainObject(a) || !plainObject(b)) return false;
  const keys = Object.keys(a);
  return keys.length === Object.keys(b).length && keys.every((key) => Object.hasOwn(b, key) && sameValue(a[key], b[key]));
}

function plainObject(value: unknown): value is Record<string, unknown> {
  if (value === null || typeof value !== 'object') return false;
  const prototype = Object.getPrototypeOf(value);
  return prototype === Object.prototype || prototype === null;
}

export type AfterChange = (previous: ControllerState) => void;

export class ControllerCore {
  private current: ControllerState;
  private readonly listeners = new Set<() => void>();
  private depth = 0;
  private changed = false;
  // Set by the capture-settings preview; cleared when the edit is saved or replaced.
  previewing = false;
  // Fields edited on the page and not saved since: the echo of an earlier
  // save ("preferences-updated") must not undo them.
  private readonly unsaved = new Set<keyof Preferences>();
  // The tail of the page's saves: the native side applies each save as it
  // arrives, so a later one must not overtake an earlier one.
  private saves: Promise<unknown> = Promise.resolve();

  constructor(
    readonly bridge: NativeBridge,
    initial: ControllerState,
    private readonly afterChange: AfterChange = () => {},
  ) {
    this.current = initial;
  }

  get state(): ControllerState {
    return this.current;
  }

  // Same record until something changes: suits React's external stores.
  readonly getState = (): ControllerState => this.current;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  set(patch: Patch | ((state: ControllerState) => Patch)): void {
    const previous = this.current;
    const change = typeof patch === 'function' ? patch(previous) : patch;
    const next = { ...previous, ...change };
    if ((Object.keys(change) as (keyof ControllerState)[]).every((key) => Object.is(previous[key], next[key]))) return;
    this.current = next;
    this.changed = true;
    this.depth += 1;
    try {
      this.afterChange(previous);
    } finally {
      this.depth -= 1;
    }
    if (this.depth === 0 && this.changed) {
      this.changed = false;
      for (const listener of [...this.listeners]) listener();
    }
  }

  // Records fetched again: a field equal as JSON to the held one keeps the
  // held value, so a reload that brings nothing new draws nothing.
  setFetched(patch: Patch): void {
    const held = this.current as Record<string, unknown>;
    const kept: Record<string, unknown> = {};
    for (const [key, value] of Object.entries(patch)) kept[key] = sameValue(held[key], value) ? held[key] : value;
    this.set(kept as Patch);
  }

  reportError = (failure: unknown): void => {
    const code = errorCode(failure);
    if (code === 'microphone_access_denied') this.set({ microphoneAccessDenied: true });
    else this.set({ error: code });
  };

  // A user action: error cleared, busy while it runs, its failure shown.
  runBusy = async (action: () => Promise<unknown>): Promise<void> => {
    this.set({ error: '', busy: true });
    try {
      await action();
    } catch (failure) {
      this.reportError(failure);
    } finally {
      this.set({ busy: false });
    }
  };

  // A change held in memory until the next save.
  editPreferences = (change: Partial<Preferences>): void => {
    const held = this.current.preferences;
    for (const key of Object.keys(change) as (keyof Preferences)[]) {
      // The overlay's options change live, and its window reports them back.
      if (key === 'overlay' || key === 'overlay_options') continue;
      if (!Object.is(held[key], change[key])) this.unsaved.add(key);
    }
    this.set((state) => ({ preferences: { ...state.preferences, ...change } }));
  };

  // A record the native side announces, with the page's unsaved edits kept.
  receivedPreferences = (record: Preferences): Preferences => {
    const held = this.current.preferences;
    const kept: Partial<Preferences> = {};
    for (const key of this.unsaved) (kept as Record<string, unknown>)[key] = held[key];
    return { ...record, ...kept };
  };

  // Sends a record to be saved after the page's earlier saves have settled.
  sendPreferences = (record: Preferences): Promise<unknown> => {
    const sent = this.saves.then(
      () => this.bridge.callNative('save_preferences', { value: record }),
      () => this.bridge.callNative('save_preferences', { value: record }),
    );
    this.saves = sent.catch(() => {});
    return sent;
  };

  // A save whose record was stored but whose synchronisation afterwards
  // failed is a save: its failure is shown as the synchronisation's.
  savePreferences = async (record: Preferences): Promise<void> => {
    this.unsaved.clear();
    this.set({ preferences: record });
    let unsynchronised: unknown = null;
    try {
      await this.sendPreferences(record);
    } catch (failure) {
      if (!storedDespite(errorCode(failure))) throw failure;
      unsynchronised = failure;
    }
    // A previewed, unsaved capture setting survives a save of other settings.
    if (this.previewing) {
      this.bridge.callNative('preview_dsp', { value: this.current.editedDsp }).catch(this.reportError);
    }
    if (unsynchronised !== null) this.reportError(unsynchronised);
  };

  // A save that bypasses savePreferences: the record becomes the page's copy
  // and is sent as it is.
  storePreferences = (record: Preferences): Promise<unknown> => {
    this.unsaved.clear();
    this.set({ preferences: record });
    return this.sendPreferences(record);
  };
}
