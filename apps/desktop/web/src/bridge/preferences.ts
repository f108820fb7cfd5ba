// The page's view of the native preferences record.
export type OverlayOptions = {
  locked: boolean;
  width: number;
  height: number;
  text_scale: number;
  opacity: number;
  x: number;
  y: number;
  background: string;
  show_background: boolean;
  text: string;
  border: string;
  show_border: boolean;
  font: string;
};

export type Dsp = {
  voice_activation_threshold_db: number;
  noise_suppression: boolean;
  automatic_gain: boolean;
  gain: number;
  tx_attenuation: boolean;
  tx_attenuation_db: number;
};

export type AudioPolicy = 'MIX' | 'DUCK' | 'EXCLUSIVE';

export type NetworkSettings = {
  gain: number;
  pan: number;
  muted: boolean;
  priority: number;
  policy: AudioPolicy;
  duck_db: number;
};

// Bindings are recorded by the native side; the page passes them through.
export type Binding = Record<string, unknown>;

export type Preferences = {
  share_diagnostics: boolean;
  discord_presence: boolean;
  setup_completed: boolean;
  schema_version: number;
  language: string;
  input: string | null;
  output: string | null;
  mode: string;
  voice_activation: boolean;
  open_zorvel_token: string | null;
  network_change_sound: boolean;
  bindings: Binding[];
  network_settings: Record<string, NetworkSettings>;
  participant_volumes: Record<string, number>;
  legacy_config_imported: boolean;
  voice_level_calibrated: boolean;
  radio_broadcast_volume: number;
  active_network: string | null;
  organization: string | null;
  operation: string | null;
  high_contrast: boolean;
  reduced_motion: boolean;
  compact: boolean;
  overlay: string;
  overlay_options: OverlayOptions;
  dsp: Dsp;
};
