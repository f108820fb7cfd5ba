// What the station record allows: which media is on air, where the timeline
// stands, whether it may be moved, and which transport buttons are offered.
import { clamp } from './formats';
import type { RadioMedia, Station } from './records';

export type ProgressOverride = { stationId: string; revision: unknown; position: number };

export function currentMedia(station: Station, media: readonly RadioMedia[]): RadioMedia | null {
  const hash = station.current_media_hash;
  if (!hash) return null;
  return media.find((item) => item.sha256 === hash) ?? null;
}

export function durationOf(station: Station): number {
  return clamp(station.current_duration_ms, 0, Number.MAX_SAFE_INTEGER, 0);
}

export function shownPosition(station: Station, override: ProgressOverride | null, drag: number | null): number {
  let position: unknown = station.current_position_ms;
  if (drag !== null) position = drag;
  else if (override && override.stationId === station.id && override.revision === station.revision) {
    position = override.position;
  }
  return clamp(position, 0, durationOf(station), 0);
}

export function seekAllowed(station: Station, current: RadioMedia | null): boolean {
  if (durationOf(station) <= 0 || station.playback_state === 'STOPPED') return false;
  if (station.source_kind === 'AUTOMATION') return true;
  return current !== null && (station.source_is_me === true || station.playback_state === 'PAUSED');
}

export type Transport = {
  pause: boolean;
  // Present unless Pause is offered; `resume` when the station is paused.
  play: { enabled: boolean; resume: boolean } | null;
  automation: 'take_control' | 'return_auto' | null;
};

// Which transport buttons show, apart from the busy flag and Refresh.
export function transport(station: Station, current: RadioMedia | null): Transport {
  const pause = station.playback_state === 'PLAYING' && station.source_kind === 'REGISSEUR';
  const play = pause
    ? null
    : { enabled: current !== null && station.source_kind !== 'AUTOMATION', resume: station.playback_state === 'PAUSED' };
  let automation: Transport['automation'] = null;
  if (station.automation_enabled === true) automation = station.automation_suspended === true ? 'return_auto' : 'take_control';
  return { pause, play, automation };
}

// Events of this client's own broadcast of the current revision.
export function ownBroadcast(station: Station | null, revision: unknown): station is Station {
  return station !== null && station.source_is_me === true && station.playback_state === 'PLAYING' && station.revision === revision;
}

export function ceilingOf(station: Station): number {
  return clamp(station.max_volume, 0, 2, 0);
}
