// What the overlay rendering mode draws, computed from the controller's state.
import { DEFAULT_PREFERENCES } from '../../bridge/defaults';
import type { OverlayOptions, Preferences } from '../../bridge/preferences';
import type { NetworkRecord } from '../../bridge/records';
import type { ControllerState } from '../../controller/state';

const FALLBACK_BACKGROUND = '#10181e';
const NAME_LIMIT = 32;

export function overlayOptions(preferences: Preferences): OverlayOptions {
  return { ...DEFAULT_PREFERENCES.overlay_options, ...preferences.overlay_options };
}

// "#rrggbb" plus the opacity, clamped to 0.2..1, as two hex digits.
export function backgroundWithAlpha(color: string, opacity: number): string {
  const base = /^#[0-9a-fA-F]{6}$/.test(color) ? color : FALLBACK_BACKGROUND;
  const clamped = Math.min(1, Math.max(0.2, Number.isFinite(opacity) ? opacity : 1));
  return base + Math.round(clamped * 255).toString(16).padStart(2, '0');
}

export function shortName(name: string): string {
  const characters = Array.from(name);
  return characters.length > NAME_LIMIT ? `${characters.slice(0, NAME_LIMIT - 1).join('')}…` : name;
}

export type OverlayRow = {
  network: NetworkRecord;
  selected: boolean;
  tx: boolean;
  rx: boolean;
  speakers: string[];
};

export function overlayRows(state: ControllerState): OverlayRow[] {
  return state.networks
    .filter((network) => network.joined)
    .map((network) => {
      const tx = state.transmitting === network.id;
      const speakers = tx && state.hudLocalUser !== '' ? [state.hudLocalUser] : (state.voices[network.id]?.speakers ?? []);
      return {
        network,
        selected: state.preferences.active_network === network.id,
        tx,
        rx: !tx && speakers.length > 0,
        speakers,
      };
    });
}
