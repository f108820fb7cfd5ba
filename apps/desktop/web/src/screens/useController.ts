// How screens reach the controller: its operations, the text lookup of the
// current language, and its state, either whole (redrawn on every change) or
// the part a screen shows (redrawn only when that part changes). The state
// changes many times a second while people speak, so the screens that stay
// on display take only their part.
import { createContext, useContext, useMemo, useRef, useSyncExternalStore } from 'react';
import type { ClientController, ControllerState } from '../controller/ClientController';
import { translator, type Translate } from '../i18n/table';

export const ControllerContext = createContext<ClientController | null>(null);

export type ControllerView = { controller: ClientController; state: ControllerState; t: Translate };

export function useClientController(): ClientController {
  const controller = useContext(ControllerContext);
  if (!controller) throw new Error('a screen was drawn outside the controller');
  return controller;
}

// Equal when both are the same value, or plain objects whose fields are the
// same values: a selection of several fields compares field by field.
export function shallowEqual<T>(a: T, b: T): boolean {
  if (Object.is(a, b)) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a) || Array.isArray(b)) return false;
  const keys = Object.keys(a);
  return (
    keys.length === Object.keys(b).length &&
    keys.every((key) => Object.hasOwn(b, key) && Object.is((a as Record<string, unknown>)[key], (b as Record<string, unknown>)[key]))
  );
}

// The part of the state `select` takes; the drawing is kept while `isEqual`
// finds the new part equal to the last one.
export function useControllerState<T>(
  select: (state: ControllerState) => T,
  isEqual: (a: T, b: T) => boolean = shallowEqual,
): T {
  const controller = useClientController();
  const last = useRef<{ state: ControllerState; select: (state: ControllerState) => T; value: T } | null>(null);
  const snapshot = (): T => {
    const state = controller.getState();
    const held = last.current;
    if (held && held.state === state && held.select === select) return held.value;
    const value = select(state);
    const kept = held && isEqual(held.value, value) ? held.value : value;
    last.current = { state, select, value: kept };
    return kept;
  };
  return useSyncExternalStore(controller.subscribe, snapshot);
}

export function useTranslate(): Translate {
  const language = useControllerState((state) => state.preferences.language);
  return useMemo(() => translator(language), [language]);
}

// The whole state, for the screens that show most of it.
export function useController(): ControllerView {
  const controller = useClientController();
  const state = useSyncExternalStore(controller.subscribe, controller.getState);
  const language = state.preferences.language;
  const t = useMemo(() => translator(language), [language]);
  return { controller, state, t };
}
