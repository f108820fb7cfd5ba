// How screens reach the controller: its state, redrawn on every change, the
// text lookup of the current language, and its operations.
import { createContext, useContext, useMemo, useSyncExternalStore } from 'react';
import type { ClientController, ControllerState } from '../controller/ClientController';
import { translator, type Translate } from '../i18n/table';

export const ControllerContext = createContext<ClientController | null>(null);

export type ControllerView = { controller: ClientController; state: ControllerState; t: Translate };

export function useController(): ControllerView {
  const controller = useContext(ControllerContext);
  if (!controller) throw new Error('a screen was drawn outside the controller');
  const state = useSyncExternalStore(controller.subscribe, controller.getState);
  const language = state.preferences.language;
  const t = useMemo(() => translator(language), [language]);
  return { controller, state, t };
}
