// A ready native side for the radio page in a real browser: a signed-in
// operator of an organisation with the radio capability, a station and a
// library the test sets. The test emits native events with `__emit`, reads
// the sent commands in `__calls` and settles a held command with `__settle`.
export type RadioFixture = {
  language?: string;
  station?: Record<string, unknown> | null;
  library?: { media: unknown[]; playlists: unknown[] };
  regisseurs?: unknown[];
  transfers?: unknown[];
  // Commands whose reply waits for `__settle(command, value)`.
  held?: string[];
  // Replies of further commands.
  replies?: Record<string, unknown>;
};

export const RADIO_ORGANIZATION = {
  id: '00000000-0000-4000-8000-0000000000a1',
  name: 'Northwind',
  display_name: 'Una',
  service_available: true,
  client_access: true,
  capabilities: ['radio.manage'],
};

export const STATION = {
  id: 'station-1',
  organization_id: RADIO_ORGANIZATION.id,
  name: 'Northwind Radio',
  network_name: 'Command',
  max_volume: 1,
  playback_state: 'STOPPED',
  current_title: null,
  current_media_hash: null,
  current_duration_ms: null,
  current_position_ms: 0,
  source_name: null,
  source_is_me: false,
  source_kind: 'NONE',
  automation_enabled: true,
  automation_suspended: false,
  revision: 3,
};

export function radioShell(fixture: RadioFixture = {}): string {
  const config = {
    language: 'en',
    station: STATION,
    library: { media: [], playlists: [] },
    regisseurs: [],
    transfers: [],
    held: [],
    replies: {},
    ...fixture,
  };
  return `
  window.__ZORVEL_SHELL__ = true;
  window.__calls = [];
  const config = ${JSON.stringify(config)};
  const organization = ${JSON.stringify(RADIO_ORGANIZATION)};
  const handlers = {};
  const waiting = {};
  window.__emit = (event, payload) => (handlers[event] || []).forEach((handler) => handler({ event, id: 0, payload }));
  window.__settle = (command, value) => { const resolve = waiting[command]; delete waiting[command]; resolve(value); };
  window.__held = (command) => command in waiting;
  const answer = (command, args) => {
    if (config.held.includes(command)) return new Promise((resolve) => { waiting[command] = resolve; });
    switch (command) {
      case 'preferences':
        return { language: config.language, bindings: [], network_settings: {}, participant_volumes: {},
          organization: organization.id, operation: null, active_network: null, overlay: 'HIDDEN',
          overlay_options: { locked: true }, dsp: { gain: 1 }, mode: 'HOLD', setup_completed: true, compact: false,
          high_contrast: false, reduced_motion: false, input: null, output: null, open_zorvel_token: null,
          radio_broadcast_volume: 1 };
      case 'api':
        if (args.path === '/api/v1/me') return { id: 'una', name: 'Una', discord_id: '1', avatar: null,
          tutorial_progress: { client: { completed: true } } };
        if (args.path === '/api/v1/me/organizations') return [organization];
        if (String(args.path).startsWith('/api/v1/me/radio')) return config.station;
        if (args.path === '/api/v1/me/tutorials') return { client: { chapters: { [args.body.chapter]: { status: args.body.status } } } };
        return [];
      case 'radio_library': return config.library;
      case 'radio_regisseurs': return config.regisseurs;
      case 'radio_incoming_transfers': return config.transfers;
      case 'audio_devices': return [];
      case 'connection_quality': return 3;
      default: return command in config.replies ? config.replies[command] : null;
    }
  };
  window.__ZORVEL__ = {
    windowLabel: 'main',
    invoke(command, args) {
      window.__calls.push([command, args]);
      return Promise.resolve(answer(command, args));
    },
    listen(event, handler) {
      (handlers[event] = handlers[event] || []).push(handler);
      return Promise.resolve(() => { handlers[event] = handlers[event].filter((h) => h !== handler); });
    },
  };
`;
}
