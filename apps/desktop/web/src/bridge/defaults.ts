// The page's two default records: the preferences before the native record
// arrives, and the playback settings of a network without its own entry.
import type { NetworkSettings, Preferences } from './preferences';

function deepFreeze<T>(value: T): T {
  if (value && typeof value === 'object') {
    for (const inner of Object.values(value)) deepFreeze(inner);
    Object.freeze(value);
  }
  return value;
}

// Same keys, order and values as the native defaults.
export const DEFAULT_PREFERENCES: Readonly<Preferences> = deepFreeze<Preferences>({
  share_diagnostics: false,
  discord_presence: true,
  setup_completed: false,
  schema_version: 1,
  language: 'en',
  input: null,
  output: null,
  mode: 'HOLD',
  voice_activation: false,
  open_zorvel_token: null,
  network_change_sound: false,
  bindings: [],
  network_settings: {},
  participant_volumes: {},
  legacy_config_imported: true,
  voice_level_calibrated: true,
  radio_broadcast_volume: 1,
  active_network: null,
  organization: null,
  operation: null,
  high_contrast: false,
  reduced_motion: false,
  compact: false,
  overlay: 'HIDDEN',
  overlay_options: {
    locked: true,
    width: 380,
    height: 260,
    text_scale: 1,
    opacity: 0.92,
    x: 24,
    y: 24,
    background: '#10181e',
    show_background: true,
    text: '#f3efe4',
    border: '#e5c572',
    show_border: true,
    font: 'sans',
  },
  dsp: {
    voice_activation_threshold_db: -50,
    noise_suppression: false,
    automatic_gain: true,
    gain: 1,
    tx_attenuation: false,
    tx_attenuation_db: -12,
  },
});

// Playback settings of a network that has no entry of its own.
export const DEFAULT_NETWORK_SETTINGS: Readonly<NetworkSettings> = deepFreeze<NetworkSettings>({
  gain: 1,
  pan: 0,
  muted: false,
  priority: 0,
  policy: 'MIX',
  duck_db: -12,
});
