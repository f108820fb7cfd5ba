// The preferences records the overlay tab writes or hands to the HUD.
import { DEFAULT_PREFERENCES } from '../../bridge/defaults';
import type { OverlayOptions, Preferences } from '../../bridge/preferences';

// Customising: the HUD is unlocked and can be dragged and resized.
export function customising(record: Preferences): boolean {
  return record.overlay_options?.locked === false;
}

function fullOptions(record: Preferences): OverlayOptions {
  return { ...DEFAULT_PREFERENCES.overlay_options, ...record.overlay_options };
}

function shown(record: Preferences): string {
  return record.overlay === 'HIDDEN' ? 'STANDARD' : record.overlay;
}

// A live change of one option while customising: told to the HUD, not saved.
export function liveChange<K extends keyof OverlayOptions>(
  record: Preferences,
  field: K,
  value: OverlayOptions[K],
): Preferences {
  return { ...record, overlay: shown(record), overlay_options: { ...fullOptions(record), [field]: value, locked: false } };
}

// The bounds of the position fields; the native record holds whole numbers.
export const POSITION_LIMIT = 32768;

// A position field's text as the HUD's coordinate: an emptied field gives 0,
// a fraction the nearest whole number, anything past the bounds the bound.
export function overlayPosition(text: string): number {
  const value = text.trim() === '' ? 0 : Number(text);
  if (!Number.isFinite(value)) return 0;
  return Math.min(POSITION_LIMIT, Math.max(-POSITION_LIMIT, Math.round(value))) || 0;
}

// The overlay switch: saved, and it always ends customisation.
export function switchedOverlay(record: Preferences, on: boolean): Preferences {
  return { ...record, overlay: on ? 'STANDARD' : 'HIDDEN', overlay_options: { ...record.overlay_options, locked: true } };
}

// The customise button: starts customisation, or ends it (then saved).
export function toggledCustomisation(record: Preferences): Preferences {
  return { ...record, overlay: shown(record), overlay_options: { ...fullOptions(record), locked: customising(record) } };
}
