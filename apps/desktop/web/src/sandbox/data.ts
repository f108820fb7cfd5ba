// The sandbox's fictional organisation, built from the page address: what the
// guided tours show and what the page's own tests run on.
import type { Preferences } from '../bridge/preferences';
import type {
  AudioDevice,
  Diagnostics,
  EventRecord,
  NetworkRecord,
  Organization,
  RadioStation,
  User,
} from '../bridge/records';

export const SANDBOX_ORGANIZATION_ID = 'tutorial-org';
export const SANDBOX_EVENT_ID = 'tutorial-event';
export const SANDBOX_ACTIVE_NETWORK = 'tutorial-command';
export const SANDBOX_ORGANIZATION_NAME = 'Tutorial_Org-314';
export const SANDBOX_USER_NAME = 'Alex';

export type SandboxData = {
  preferences: Preferences;
  user: User;
  organization: Organization;
  networks: NetworkRecord[];
  events: EventRecord[];
  radio: RadioStation;
  diagnostics: Diagnostics;
  audioDevices: AudioDevice[];
};

function networks(userName: string): NetworkRecord[] {
  const first: NetworkRecord = {
    id: 'tutorial-command',
    organization_id: SANDBOX_ORGANIZATION_ID,
    operation_id: null,
    name: 'Command',
    binding_key: 'command',
    scope: 'GENERAL',
    joined: true,
    state: 'ACTIVE',
    policy: 'OPEN',
    self_join: true,
    self_leave: true,
    priority: 10,
    audio_policy: 'DUCK',
    duck_db: -12,
    broadcast: false,
    ptt_required: true,
    open_zorvel_id: null,
    rx: true,
    tx: true,
    locked: false,
    joinable: true,
    availability: 'AVAILABLE',
    radio: false,
    revision: 1,
    participant_count: 2,
    participants: [
      { id: 'alex', name: userName },
      { id: 'sam', name: 'Sam' },
    ],
  };
  return [
    first,
    { ...structuredClone(first), id: 'tutorial-support', name: 'Support', binding_key: 'support', joined: false },
    {
      ...structuredClone(first),
      id: 'tutorial-event-network',
      name: 'Training Alpha',
      operation_id: SANDBOX_EVENT_ID,
      scope: 'OPERATION',
    },
  ];
}

export function sandboxData(defaults: Preferences, search: string): SandboxData {
  const query = new URLSearchParams(search);
  // The tour shows the real user's name; the fictional one without it.
  const userName = query.get('user') || SANDBOX_USER_NAME;
  const preferences: Preferences = {
    ...defaults,
    setup_completed: true,
    language: query.get('lang') === 'fr' ? 'fr' : 'en',
    organization: SANDBOX_ORGANIZATION_ID,
    operation: SANDBOX_EVENT_ID,
    active_network: SANDBOX_ACTIVE_NETWORK,
  };
  return {
    preferences,
    user: {
      id: 'alex',
      name: userName,
      discord_id: '100000000000000002',
      avatar: null,
      tutorial_progress: { client: { position: 9, completed: true } },
    },
    organization: {
      id: SANDBOX_ORGANIZATION_ID,
      name: query.get('organization') || SANDBOX_ORGANIZATION_NAME,
      display_name: userName,
      guild_id: null,
      capabilities: query.get('radio') === '0' ? [] : ['radio.manage'],
      service_available: true,
      client_access: true,
    },
    networks: networks(userName),
    events: [
      {
        id: SANDBOX_EVENT_ID,
        organization_id: SANDBOX_ORGANIZATION_ID,
        name: 'Training Alpha',
        state: 'ACTIVE',
        access_policy: 'OPEN',
        participant_state: 'APPROVED',
        manager: false,
      },
    ],
    radio: {
      id: 'tutorial-radio',
      organization_id: SANDBOX_ORGANIZATION_ID,
      network_id: SANDBOX_ACTIVE_NETWORK,
      name: 'Tutorial Radio',
      enabled: true,
      max_volume: 1,
      playback_state: 'STOPPED',
      current_title: null,
      current_media_hash: null,
      current_duration_ms: null,
      current_position_ms: 0,
      source_user_id: null,
      source_name: null,
      source_is_me: false,
      source_kind: 'NONE',
      automation_enabled: false,
      automation_suspended: false,
      automation_repeat: false,
      started_at: null,
      revision: 1,
      network_name: 'Command',
    },
    diagnostics: {
      version: 'Tutorial',
      platform: 'linux',
      microphone: true,
      output: true,
      input_device: null,
      output_device: null,
      level: 120,
      rooms: 1,
      ptt: false,
      quality: 3,
      network: [],
      network_stats_timed_out: false,
      network_stats_limited: false,
      capture_dropped_frames: 0,
      overlay_wayland_limited: false,
      audio: {
        streams: 1,
        ready_streams: 1,
        buffered_ms_min: 20,
        buffered_ms_max: 40,
        underruns: 0,
        dropped_samples: 0,
        deafen: false,
      },
      dsp: structuredClone(preferences.dsp),
    },
    audioDevices: [
      { id: 'tutorial-mic', name: 'Tutorial microphone', input: true },
      { id: 'tutorial-headset', name: 'Tutorial headphones', input: false },
    ],
  };
}
