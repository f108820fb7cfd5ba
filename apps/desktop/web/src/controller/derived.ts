// Values computed from the controller's state: what screens show and which
// screen is shown.
import type { Binding } from '../bridge/preferences';
import type { EventRecord, NetworkRecord, Organization, TrackProgress } from '../bridge/records';
import type { Translate } from '../i18n/table';
import type { ControllerState } from './state';
import { TOUR_ROUTES } from './tourRoutes';

export type PageMode = { tutorialMode: boolean; nativeAvailable: boolean; hudMode: boolean };

export function activeNetwork(state: ControllerState): NetworkRecord | null {
  const id = state.preferences.active_network;
  return state.networks.find((network) => network.id === id && network.joined) ?? null;
}

export function chosenOrganization(state: ControllerState): Organization | null {
  const id = state.preferences.organization;
  return state.organizations.find((organization) => organization.id === id) ?? null;
}

export function displayName(state: ControllerState): string {
  return chosenOrganization(state)?.display_name || state.user?.name || '';
}

export function canManageRadio(state: ControllerState): boolean {
  const capabilities = chosenOrganization(state)?.capabilities ?? [];
  return capabilities.includes('radio.manage') || capabilities.includes('admin.system');
}

export function currentEvent(state: ControllerState): EventRecord | null {
  return state.events.find((event) => event.id === state.preferences.operation) ?? null;
}

export function joinedNetworks(state: ControllerState): NetworkRecord[] {
  return state.networks.filter((network) => network.joined);
}

export function clampQuality(value: number): number {
  return Math.min(3, Math.max(1, value));
}

// The 2-second poll, not the diagnostics page's record, which stops
// changing once that page is left.
export function shownQuality(state: ControllerState): number {
  return clampQuality(state.quality);
}

export function availableChapters(state: ControllerState): string[] {
  const radio = canManageRadio(state);
  return Object.keys(TOUR_ROUTES).filter((chapter) => radio || TOUR_ROUTES[chapter]?.page !== 'radio');
}

// The on-screen push-to-talk needs a network it may transmit on and an open
// microphone, as the live meter readings tell it. Before a first reading
// nothing is known, so only a reading of a closed microphone disables the
// button; a press the native side cannot serve is refused with "tx_denied".
export function pushToTalkEnabled(state: ControllerState): boolean {
  const network = activeNetwork(state);
  return network !== null && network.tx === true && !state.microphoneMuted && state.microphoneOpen !== false;
}

export type Screen = 'overlay' | 'learning' | 'connecting' | 'sign-in' | 'setup' | 'shell';

export function chooseScreen(state: ControllerState, mode: PageMode): Screen {
  if (mode.hudMode) return 'overlay';
  if (!mode.tutorialMode && state.user && state.learning) return 'learning';
  // A stored sign-in is not shown as being signed out while it loads.
  if (!state.user && state.sessionConnecting) return 'connecting';
  if (!state.user || !state.preferences.organization) return 'sign-in';
  if (state.setupShown) return 'setup';
  return 'shell';
}

export function chapterDone(progress: TrackProgress | null | undefined, chapter: string): boolean {
  if (!progress) return false;
  if (progress.completed === true) return true;
  const status = progress.chapters?.[chapter]?.status;
  return status === 'completed' || status === 'skipped';
}

// Binding labels of an action's slot-th binding, in list order.
function bindingAt(bindings: readonly Binding[], action: string, slot: number): Binding | undefined {
  return bindings.filter((binding) => binding.action === action)[slot];
}

function keyLabel(binding: Binding): string {
  const names = Array.isArray(binding.modifier_names) ? (binding.modifier_names as unknown[]).map(String) : [];
  const key = binding.key_name ?? binding.code;
  return [...names, String(key)].join(' + ');
}

export function bindingLabel(bindings: readonly Binding[], action: string, slot: number, t: Translate): string {
  const binding = bindingAt(bindings, action, slot);
  return binding ? keyLabel(binding) : t('no_binding');
}

export function bindingDeviceLabel(bindings: readonly Binding[], action: string, slot: number, t: Translate): string {
  const binding = bindingAt(bindings, action, slot);
  if (!binding) return t('no_binding');
  return `${String(binding.device_name ?? binding.device)} · ${keyLabel(binding)}`;
}

// Meter helpers of the voice-activation level.
export const METER_FLOOR_DB = -100;
export const DEFAULT_THRESHOLD_DB = -50;

export function clampLevel(level: number): number {
  return Number.isFinite(level) ? Math.min(0, Math.max(METER_FLOOR_DB, level)) : METER_FLOOR_DB;
}

export function levelPercent(level: number): number {
  return clampLevel(level) + 100;
}

// The microphone meters of the setup screen, the settings page and the
// transmission bar (0 to 1000), on the voice-activation meter's scale so that
// meters side by side agree; silence while the capture reports nothing.
export function meterLevel(meter: { dbfs: number; active: boolean }): number {
  return meter.active ? Math.round(levelPercent(meter.dbfs) * 10) : 0;
}

export function aboveThreshold(level: number, threshold: number): boolean {
  return Number.isFinite(level) && level > METER_FLOOR_DB && level >= threshold;
}
