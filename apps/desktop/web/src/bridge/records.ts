// The records the page reads from the native side and the backend. Only the
// fields the page uses are typed; the rest pass through untouched.
import type { Dsp } from './preferences';

export type Participant = { id: string; name: string; [field: string]: unknown };

export type NetworkRecord = {
  id: string;
  organization_id: string;
  operation_id: string | null;
  name: string;
  binding_key: string;
  scope: string;
  joined: boolean;
  joinable?: boolean;
  locked?: boolean;
  self_join?: boolean;
  self_leave?: boolean;
  rx?: boolean;
  tx?: boolean;
  ptt_required?: boolean;
  participant_count?: number;
  participants?: Participant[];
  priority?: number;
  audio_policy?: string;
  radio?: boolean;
  broadcast?: boolean;
  [field: string]: unknown;
};

export type Branding = {
  client_enabled?: boolean;
  accent?: string | null;
  background?: string | null;
  panel?: string | null;
  logo?: string | null;
};

export type Organization = {
  id: string;
  name: string;
  display_name?: string | null;
  guild_id?: string | null;
  capabilities?: string[];
  service_available: boolean;
  client_access: boolean;
  branding?: Branding | null;
  [field: string]: unknown;
};

export type ChapterProgress = { status: 'completed' | 'skipped' | string; [field: string]: unknown };

export type TrackProgress = {
  completed?: boolean;
  chapters?: Record<string, ChapterProgress>;
  [field: string]: unknown;
};

export type TutorialProgress = Record<string, TrackProgress>;

export type User = {
  id: string;
  name: string;
  discord_id?: string;
  avatar?: string | null;
  tutorial_progress?: TutorialProgress | null;
  [field: string]: unknown;
};

export type EventRecord = {
  id: string;
  organization_id: string;
  name: string;
  state: string;
  access_policy: string;
  participant_state?: string | null;
  [field: string]: unknown;
};

export type RadioStation = { id: string; name: string; playback_state: string; [field: string]: unknown };

export type InvitationSpace = { organization_id: string; name: string; networks: NetworkRecord[] };

export type VoiceEvent = { network_id: string; state: string; speakers: string[] };

export type AudioDevice = { id: string; name: string; input: boolean };

export type CaptureMeter = { dbfs: number; active: boolean };

export type MixerDiagnostics = {
  streams: number;
  ready_streams: number;
  buffered_ms_min: number;
  buffered_ms_max: number;
  underruns: number;
  dropped_samples: number;
  deafen: boolean;
};

export type Diagnostics = {
  microphone: boolean;
  output: boolean;
  level: number;
  quality: number;
  audio?: MixerDiagnostics;
  dsp?: Dsp;
  network?: unknown[];
  [field: string]: unknown;
};

// `installable` false: this installation cannot replace itself (a system package).
export type UpdateCheck = { available?: boolean; installable?: boolean; version?: string | null };

export type UpdateProgress = { phase: string; downloaded: number; total: number | null };

export type CapturedBinding = {
  device: string;
  code: number;
  modifiers?: number[];
  modifier_names?: string[];
  shortcut?: string | null;
  device_name?: string | null;
  key_name?: string | null;
  action?: string;
  [field: string]: unknown;
};

export type AccessDenied = { organization_id: string; code: string };
