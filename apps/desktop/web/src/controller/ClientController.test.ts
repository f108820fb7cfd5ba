import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Preferences } from '../bridge/preferences';
import { errorText } from '../bridge/nativeBridge';
import { fail, type RecordingBridge } from '../sandbox/recordingBridge';
import { mergeProgress, ClientController, METER_BAR_PERIOD_MS, METER_BAR_STEADY_MS, METER_PERIOD_MS } from './ClientController';
import { chooseScreen } from './derived';
import type { ControllerState } from './state';
import { boot, flowCalls, makeController, settle } from './testing/boot';

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

const LISTENED = [
  'minimum-version',
  'preferences-updated',
  'update-available',
  'update-progress',
  'control-state',
  'organization-access-denied',
  'networks-updated',
  'ptt-state',
  'voice-state',
  'voice-error',
  'radio-state',
  'radio-error',
  'active-network',
  'input-disconnected',
  'binding-captured',
];

describe('start-up', () => {
  it('checks for an update, loads preferences, session and audio, and listens to 15 events', async () => {
    const { bridge, controller } = makeController();
    controller.start();
    expect(controller.state.updateStatus).toBe('checking');
    expect(bridge.listened).toEqual(LISTENED);
    await settle();
    expect(flowCalls(bridge)).toEqual([
      'check_update',
      'preferences',
      'api GET /me',
      'api GET /me/organizations',
      'initialize_audio',
      'set_user_name',
      'save_preferences',
      'api GET /me/organizations',
      'api GET /me/networks',
      'api GET /me/operations',
      'api GET /me/radio',
    ]);
    expect(bridge.log()).toContain('connection_quality');
    expect(controller.state).toMatchObject({
      updateStatus: 'idle',
      audioStatus: 'ready',
      sessionLoaded: true,
      controlState: 'CONNECTED',
      quality: 3,
    });
    expect(controller.state.audioDevices.map((d) => d.id)).toEqual(['tutorial-mic', 'tutorial-headset']);
    controller.stop();
    await settle();
    expect(bridge.unlistened).toEqual(LISTENED);
  });

  it.each([
    { name: 'an update is offered', reply: { available: true, version: '0.8.0' }, status: 'available', version: '0.8.0' },
    { name: 'no update', reply: { available: false }, status: 'idle', version: null },
    { name: 'the check fails', reply: fail('update_unavailable'), status: 'idle', version: null },
  ])('when $name the splash shows "$status"', async ({ reply, status, version }) => {
    const { controller } = await boot('native', (bridge) => bridge.on('check_update', reply));
    expect([controller.state.updateStatus, controller.state.updateVersion]).toEqual([status, version]);
    expect(controller.state.error).toBe('');
    controller.stop();
  });

  it.each([
    { name: 'a missing sign-in is not shown', me: fail('session_required'), error: '', audio: 'ready' },
    { name: 'another session failure is not shown', me: fail('reauthenticate_session'), error: '', audio: 'ready' },
    { name: 'an unreachable backend is shown', me: fail('api_unavailable'), error: 'api_unavailable', audio: 'ready' },
  ])('$name', async ({ me, error, audio }) => {
    const { controller } = await boot('native', (bridge) => bridge.on('api GET /me', me));
    expect([controller.state.error, controller.state.audioStatus, controller.state.user]).toEqual([error, audio, null]);
    controller.stop();
  });

  it('marks audio failed and shows the failure when the devices cannot be opened', async () => {
    const { controller } = await boot('native', (bridge) => bridge.on('initialize_audio', fail('audio_device_unavailable')));
    expect([controller.state.audioStatus, controller.state.error]).toEqual(['failed', 'audio_device_unavailable']);
    controller.stop();
  });

  // The overlay rendering mode runs only its own feed.
  it('does nothing at all in a plain browser, and only the snapshot feed in the overlay rendering mode', async () => {
    for (const [mode, search] of [
      ['browser', ''],
      ['native', '?overlay'],
    ] as const) {
      const { bridge, controller } = makeController(mode, { search });
      controller.start();
      await vi.advanceTimersByTimeAsync(30_000);
      expect(new Set(bridge.log())).toEqual(new Set(mode === 'browser' ? [] : ['overlay_snapshot']));
      controller.stop();
    }
  });

  it('starts on the page and settings tab the tutorial address names', () => {
    const { controller } = makeController('tutorial', { search: '?tutorial=1&page=settings&tab=overlay' });
    expect([controller.state.page, controller.state.settingsTab]).toEqual(['settings', 'overlay']);
    const plain = makeController('native', { search: '?page=settings&tab=overlay' }).controller;
    expect([plain.state.page, plain.state.settingsTab]).toEqual(['communications', 'audio']);
  });
});

describe('a stored sign-in while the service is away', () => {
  const USER = { id: 'u1', name: 'Una', tutorial_progress: { client: { completed: true } } };
  const screen = (controller: ClientController) => chooseScreen(controller.state, controller.mode);
  const asked = (bridge: { log: () => string[] }) => bridge.log().filter((key) => key === 'api GET /me').length;

  it('shows connecting, not signed out, and loads the session again until the service answers', async () => {
    const { bridge, controller } = makeController('native');
    const first = bridge.hold('api GET /me');
    controller.start();
    await settle();
    expect(screen(controller)).toBe('connecting');
    bridge.on('api GET /me', fail('api_unavailable'), USER);
    first.reject('api_unavailable');
    await settle();
    expect([screen(controller), controller.state.error]).toEqual(['connecting', 'api_unavailable']);
    // Tried again after a pause, which grows while the service stays away.
    await vi.advanceTimersByTimeAsync(1_000);
    expect(asked(bridge)).toBe(2);
    expect(screen(controller)).toBe('connecting');
    await vi.advanceTimersByTimeAsync(1_999);
    expect(asked(bridge)).toBe(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(asked(bridge)).toBe(3);
    expect(controller.state.user?.id).toBe('u1');
    expect(controller.state.error).toBe('');
    expect(screen(controller)).not.toBe('connecting');
    controller.stop();
  });

  it('shows connecting from the first drawing, so the sign-in screen never flashes before a stored sign-in', () => {
    const { controller } = makeController('native');
    expect(screen(controller)).toBe('connecting');
    expect(screen(makeController('browser').controller)).toBe('sign-in');
  });

  it('shows the sign-in screen when the preferences cannot be read', async () => {
    const { controller } = await boot('native', (bridge) => bridge.on('preferences', fail('preferences_unavailable')));
    expect(screen(controller)).toBe('sign-in');
    controller.stop();
  });

  it.each([
    { code: 'session_required', error: '' },
    { code: 'session_expired', error: '' },
    { code: 'invalid_response', error: 'invalid_response' },
  ])('signs out without retrying on $code', async ({ code, error }) => {
    const { bridge, controller } = await boot('native', (bridge) => bridge.on('api GET /me', fail(code)));
    expect([screen(controller), controller.state.error]).toEqual(['sign-in', error]);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(asked(bridge)).toBe(0);
    controller.stop();
  });

  it('loads the session again after a sign-in the service could not finish', async () => {
    const { controller } = await boot('native', (bridge) =>
      bridge.on('api GET /me', fail('session_required'), fail('api_unavailable'), USER),
    );
    expect(screen(controller)).toBe('sign-in');
    await controller.runBusy(() => controller.signIn());
    expect([screen(controller), controller.state.error]).toEqual(['connecting', 'api_unavailable']);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(controller.state.user?.id).toBe('u1');
    expect(controller.state.error).toBe('');
    controller.stop();
  });

  it('stops trying when stopped', async () => {
    const { bridge, controller } = await boot('native', (bridge) => bridge.on('api GET /me', fail('api_unavailable')));
    controller.stop();
    const before = asked(bridge);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(asked(bridge)).toBe(before);
  });
});

describe('native events', () => {
  type EventCase = {
    event: string;
    payload: unknown;
    expected: (state: ControllerState) => unknown;
    value: unknown;
  };
  const cases: EventCase[] = [
    { event: 'minimum-version', payload: true, expected: (s) => s.minimumVersion, value: true },
    { event: 'update-available', payload: '0.9.0', expected: (s) => [s.updateStatus, s.updateVersion], value: ['available', '0.9.0'] },
    { event: 'control-state', payload: 'DEGRADED', expected: (s) => s.controlState, value: 'DEGRADED' },
    { event: 'ptt-state', payload: 'tutorial-command', expected: (s) => s.transmitting, value: 'tutorial-command' },
    {
      event: 'voice-state',
      payload: { network_id: 'n1', state: 'CONNECTED', speakers: ['Sam'] },
      expected: (s) => s.voices.n1?.speakers,
      value: ['Sam'],
    },
    { event: 'voice-error', payload: 'tx_denied', expected: (s) => s.error, value: 'tx_denied' },
    { event: 'radio-state', payload: { id: 'r2' }, expected: (s) => s.radioStation?.id, value: 'r2' },
    { event: 'radio-error', payload: 'ffmpeg_unavailable', expected: (s) => s.error, value: 'ffmpeg_unavailable' },
    { event: 'input-disconnected', payload: { device: 'kbd' }, expected: (s) => s.error, value: 'input_disconnected' },
    {
      event: 'networks-updated',
      payload: [{ id: 'tutorial-command', joined: true, name: 'Renamed' }],
      expected: (s) => s.networks.map((n) => n.name),
      value: ['Renamed'],
    },
    {
      event: 'active-network',
      payload: 'tutorial-event-network',
      expected: (s) => s.preferences.active_network,
      value: 'tutorial-event-network',
    },
  ];

  it.each(cases)('$event', async ({ event, payload, expected, value }) => {
    const { bridge, controller } = await boot();
    bridge.emit(event, payload);
    expect(expected(controller.state)).toEqual(value);
    expect(flowCalls(bridge)).toEqual([]);
    controller.stop();
  });

  // The native side repeats some of them unchanged every 2 s; a copy equal
  // to what is held must not redraw the screens.
  it.each([
    { event: 'networks-updated', payload: () => [{ id: 'tutorial-command', joined: true, name: 'Ops', rx: true }] },
    { event: 'voice-state', payload: () => ({ network_id: 'n1', state: 'CONNECTED', speakers: ['Sam', 'Alex'] }) },
  ])('$event repeated unchanged keeps what is held and redraws nothing', async ({ event, payload }) => {
    const { bridge, controller } = await boot();
    bridge.emit(event, payload());
    const held = controller.state;
    let redraws = 0;
    const unsubscribe = controller.subscribe(() => (redraws += 1));
    bridge.emit(event, payload());
    expect(controller.state).toBe(held);
    expect(redraws).toBe(0);
    const changed = payload() as Record<string, unknown> | Record<string, unknown>[];
    if (Array.isArray(changed)) changed[0] = { ...changed[0], name: 'Renamed' };
    else changed.speakers = ['Sam'];
    bridge.emit(event, changed);
    expect(redraws).toBe(1);
    unsubscribe();
    controller.stop();
  });

  it('takes the native preferences, and their capture settings unless a preview is running', async () => {
    const { bridge, controller } = await boot();
    const record = (gain: number): Preferences => ({ ...controller.state.preferences, dsp: { ...controller.state.preferences.dsp, gain } });
    bridge.emit('preferences-updated', record(2));
    expect([controller.state.preferences.dsp.gain, controller.state.editedDsp.gain]).toEqual([2, 2]);
    controller.previewDsp({ gain: 1.5 });
    bridge.emit('preferences-updated', record(0.5));
    expect([controller.state.preferences.dsp.gain, controller.state.editedDsp.gain]).toEqual([0.5, 1.5]);
    controller.stop();
  });

  it('keeps the edits made since the last save when an earlier save is announced', async () => {
    const { bridge, controller } = await boot();
    const saved = { ...controller.state.preferences, compact: true };
    await controller.savePreferences(saved).catch(() => {});
    // Ticked on another tab before the save's announcement arrives.
    controller.editPreferences({ network_change_sound: true, language: 'fr' });
    bridge.emit('preferences-updated', { ...saved, high_contrast: true, overlay_options: { ...saved.overlay_options, x: 90 } });
    const shown = controller.state.preferences;
    expect([shown.compact, shown.high_contrast, shown.network_change_sound, shown.language, shown.overlay_options.x]).toEqual([
      true, true, true, 'fr', 90,
    ]);
    // Once saved, the native record is taken whole again.
    await controller.savePreferences(controller.state.preferences).catch(() => {});
    bridge.emit('preferences-updated', { ...saved, network_change_sound: false });
    expect(controller.state.preferences.network_change_sound).toBe(false);
    controller.stop();
  });

  it('sends its saves one after another, a later one never overtaking an earlier one', async () => {
    const { bridge, controller } = await boot();
    const first = bridge.hold('save_preferences');
    const record = controller.state.preferences;
    const a = controller.savePreferences({ ...record, high_contrast: false });
    const b = controller.savePreferences({ ...record, high_contrast: true });
    await settle();
    expect(bridge.argsOf('save_preferences')).toHaveLength(1);
    first.reject('not_implemented');
    await a.catch(() => {});
    await b.catch(() => {});
    const sent = bridge.argsOf('save_preferences').map((args) => (args.value as Preferences).high_contrast);
    expect(sent).toEqual([false, true]);
    controller.stop();
  });

  it('adds up the downloaded pieces of an update and replaces them for other phases', async () => {
    const { bridge, controller } = await boot();
    bridge.emit('update-progress', { phase: 'downloading', downloaded: 250, total: 1000 });
    bridge.emit('update-progress', { phase: 'downloading', downloaded: 100, total: 1000 });
    expect(controller.state.updateProgress).toEqual({ phase: 'downloading', downloaded: 350, total: 1000 });
    bridge.emit('update-progress', { phase: 'installing', downloaded: 0, total: null });
    expect([controller.state.updateStatus, controller.state.updateProgress?.downloaded]).toEqual(['installing', 0]);
    controller.stop();
  });

  it('forgets the organisation whose access was denied', async () => {
    const { bridge, controller } = await boot();
    bridge.emit('ptt-state', 'tutorial-command');
    bridge.emit('organization-access-denied', { organization_id: 'tutorial-org', code: 'subscription_required' });
    expect(controller.state).toMatchObject({
      organizations: [],
      networks: [],
      events: [],
      radioStation: null,
      transmitting: null,
      voices: {},
      controlState: 'OFFLINE',
      error: 'subscription_required',
    });
    controller.stop();
  });
});

describe('active network', () => {
  it('keeps the saved active network while the first network list is on its way', async () => {
    const { bridge, controller } = makeController();
    const networks = bridge.hold('api GET /me/networks');
    controller.start();
    await settle();
    expect(controller.state.preferences.active_network).toBe('tutorial-command');
    expect(bridge.argsOf('save_preferences').map((a) => (a.value as Preferences).active_network)).toEqual([
      'tutorial-command',
    ]);
    networks.resolve([{ id: 'tutorial-command', joined: true, organization_id: 'tutorial-org' }]);
    await settle();
    expect(controller.state.preferences.active_network).toBe('tutorial-command');
    expect(bridge.argsOf('save_preferences')).toHaveLength(1);
    controller.stop();
  });

  it.each([
    { name: 'is not in the list', networks: [{ id: 'other', joined: true }] },
    { name: 'is not joined', networks: [{ id: 'tutorial-command', joined: false }] },
    { name: 'left with the organisation', networks: [] },
  ])('is cleared and saved once when it $name', async ({ networks }) => {
    const { bridge, controller } = await boot();
    bridge.emit('networks-updated', networks);
    await settle();
    expect(controller.state.preferences.active_network).toBeNull();
    expect(bridge.argsOf('save_preferences').map((a) => (a.value as Preferences).active_network)).toEqual([null]);
    controller.stop();
  });
});

describe('polls', () => {
  const count = (log: string[], key: string) => log.filter((k) => k === key).length;

  it('asks for the connection quality at once and every 2 s, never twice at a time', async () => {
    const { bridge, controller } = makeController();
    const held = bridge.hold('api GET /me');
    controller.start();
    await settle();
    // No quality bars show before the shell does.
    expect(count(bridge.log(), 'connection_quality')).toBe(0);
    held.resolve({ id: 'u1', name: 'Una', tutorial_progress: { client: { completed: true } } });
    await settle();
    expect(chooseScreen(controller.state, controller.mode)).toBe('shell');
    expect(count(bridge.log(), 'connection_quality')).toBe(1);
    await vi.advanceTimersByTimeAsync(1_999);
    expect(count(bridge.log(), 'connection_quality')).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(count(bridge.log(), 'connection_quality')).toBe(2);
    const pending = bridge.hold('connection_quality');
    await vi.advanceTimersByTimeAsync(2_000);
    await vi.advanceTimersByTimeAsync(4_000);
    expect(count(bridge.log(), 'connection_quality')).toBe(3);
    pending.resolve(7);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(count(bridge.log(), 'connection_quality')).toBe(4);
    expect(controller.state.quality).toBe(3);
    controller.stop();
  });

  it.each([
    { reply: 2, quality: 2 },
    { reply: 0, quality: 1 },
    { reply: 9, quality: 3 },
    { reply: 'x', quality: 1 },
  ])('shows a quality reply of $reply as $quality', async ({ reply, quality }) => {
    const { controller } = await boot('native', (bridge) => bridge.on('connection_quality', reply));
    expect(controller.state.quality).toBe(quality);
    controller.stop();
  });

  it('asks for the audio devices every 5 s on the settings page only', async () => {
    const { bridge, controller } = await boot();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(count(bridge.log(), 'audio_devices')).toBe(0);
    controller.setView({ page: 'settings' });
    expect(count(bridge.log(), 'audio_devices')).toBe(1);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(count(bridge.log(), 'audio_devices')).toBe(2);
    controller.setView({ page: 'communications' });
    await vi.advanceTimersByTimeAsync(20_000);
    expect(count(bridge.log(), 'audio_devices')).toBe(2);
    controller.stop();
  });

  it('reloads the organisation every 10 s, counting again when the user record changes', async () => {
    const { bridge, controller } = await boot();
    await vi.advanceTimersByTimeAsync(9_999);
    expect(count(bridge.log(), 'api GET /me/networks')).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(count(bridge.log(), 'api GET /me/networks')).toBe(1);
    await vi.advanceTimersByTimeAsync(5_000);
    await controller.saveTutorialProgress({ chapter: 'welcome', status: 'completed' });
    await vi.advanceTimersByTimeAsync(9_999);
    expect(count(bridge.log(), 'api GET /me/networks')).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(count(bridge.log(), 'api GET /me/networks')).toBe(2);
    controller.stop();
  });

  it.each([
    { failure: 'client_access_required', control: 'OFFLINE', error: 'client_access_required' },
    { failure: 'api_unavailable', control: 'DEGRADED', error: '' },
  ])('shows an organisation poll failing with $failure as $control', async ({ failure, control, error }) => {
    const { bridge, controller } = await boot();
    bridge.on('api GET /me/organizations', fail(failure));
    await vi.advanceTimersByTimeAsync(10_000);
    expect([controller.state.controlState, controller.state.error]).toEqual([control, error]);
    controller.stop();
  });

  it('shows an organisation that left the usable ones during the poll as lost', async () => {
    const { bridge, controller } = await boot();
    bridge.on('api GET /me/organizations', [{ id: 'tutorial-org', service_available: false, client_access: true }]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(controller.state.preferences).toMatchObject({ organization: null, operation: null, active_network: null });
    expect([controller.state.controlState, controller.state.error]).toEqual(['OFFLINE', 'subscription_required']);
    expect(bridge.log()).toContain('save_preferences');
    controller.stop();
  });

  it('fetches diagnostics on the diagnostics page 5 s after each fetch, and again when the detail changes', async () => {
    const { bridge, controller } = await boot();
    const first = bridge.hold('diagnostics');
    controller.setView({ page: 'diagnostics' });
    expect(bridge.argsOf('diagnostics')).toEqual([{ detailedStats: false }]);
    await vi.advanceTimersByTimeAsync(6_000);
    expect(count(bridge.log(), 'diagnostics')).toBe(1);
    first.resolve({ microphone: true, level: 5, quality: 2 });
    await vi.advanceTimersByTimeAsync(4_999);
    expect(count(bridge.log(), 'diagnostics')).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(count(bridge.log(), 'diagnostics')).toBe(2);
    await settle();
    controller.setView({ detailedStats: true });
    expect(bridge.argsOf('diagnostics').at(-1)).toEqual({ detailedStats: true });
    controller.setView({ page: 'communications' });
    const asked = count(bridge.log(), 'diagnostics');
    await vi.advanceTimersByTimeAsync(30_000);
    expect(count(bridge.log(), 'diagnostics')).toBe(asked);
    controller.stop();
  });

  it('keeps the last diagnostics when a fetch takes more than 7 s, and drops its late reply', async () => {
    const { bridge, controller } = await boot();
    bridge.on('diagnostics', { microphone: true, level: 1, quality: 3 });
    await controller.refreshDiagnostics();
    const late = bridge.hold('diagnostics');
    const refresh = controller.refreshDiagnostics();
    expect(controller.refreshDiagnostics()).toBe(refresh);
    await vi.advanceTimersByTimeAsync(7_000);
    await refresh;
    expect([controller.state.diagnostics?.level, controller.state.diagnosticsFailed]).toEqual([1, true]);
    late.resolve({ microphone: true, level: 999, quality: 1 });
    await settle();
    expect(controller.state.diagnostics?.level).toBe(1);
    await controller.refreshDiagnostics();
    expect([controller.state.diagnostics?.level, controller.state.diagnosticsFailed]).toEqual([1, false]);
    controller.stop();
  });

  it('fetches diagnostics on every page in tutorial mode', async () => {
    const { bridge, controller } = await boot('tutorial');
    await vi.advanceTimersByTimeAsync(5_000);
    expect(count(bridge.log(), 'diagnostics')).toBe(1);
    expect(controller.state.diagnostics?.version).toBe('Tutorial');
    controller.stop();
  });

  it('reads the capture meter wherever a meter shows, closely on the audio tab, from silence on entering it', async () => {
    const { bridge, controller } = await boot('native', (bridge) => bridge.on('capture_meter', { dbfs: -30, active: true }));
    // The shell's transmission bar shows a meter on every page.
    expect(controller.state.captureMeter).toEqual({ dbfs: -30, active: true });
    bridge.on('capture_meter', { dbfs: -20, active: true }, { dbfs: -30, active: false }, fail('audio_device_unavailable'));
    controller.setView({ page: 'settings', settingsTab: 'audio' });
    expect(controller.state.captureMeter).toEqual({ dbfs: -100, active: false });
    // Beside the threshold: read at once, then 100 ms after each reply.
    await settle();
    expect(controller.state.captureMeter).toEqual({ dbfs: -20, active: true });
    expect(controller.state.microphoneOpen).toBe(true);
    await vi.advanceTimersByTimeAsync(100);
    expect(controller.state.captureMeter).toEqual({ dbfs: -100, active: false });
    // The readings also say whether the microphone runs, for the push-to-talk.
    expect(controller.state.microphoneOpen).toBe(false);
    await vi.advanceTimersByTimeAsync(100);
    expect(controller.state.captureMeter).toEqual({ dbfs: -100, active: false });
    expect(controller.state.microphoneOpen).toBeNull();
    // Elsewhere the transmission bar's meter is read every 250 ms.
    bridge.on('capture_meter', { dbfs: -12, active: true });
    controller.setView({ settingsTab: 'controls' });
    await settle();
    const shellReads = count(bridge.log(), 'capture_meter');
    expect(controller.state.captureMeter).toEqual({ dbfs: -12, active: true });
    await vi.advanceTimersByTimeAsync(249);
    expect(count(bridge.log(), 'capture_meter')).toBe(shellReads);
    await vi.advanceTimersByTimeAsync(1);
    expect(count(bridge.log(), 'capture_meter')).toBe(shellReads + 1);

    // No meter shows over the help panel or without a user.
    const asked = () => count(bridge.log(), 'capture_meter');
    controller.setView({ learning: 'help' });
    const before = asked();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(asked()).toBe(before);
    controller.setView({ learning: null });
    await vi.advanceTimersByTimeAsync(100);
    expect(asked()).toBeGreaterThan(before);
    controller.stop();
  });

  it('spaces the transmission bar\'s readings out to 1 s while it would draw the same level, and follows closely while it changes', async () => {
    const { bridge, controller } = await boot('native', (bridge) => bridge.on('capture_meter', { dbfs: -40, active: true }));
    await vi.advanceTimersByTimeAsync(10_000);
    const reads = () => count(bridge.log(), 'capture_meter');
    let before = reads();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(reads() - before).toBe(10_000 / METER_BAR_STEADY_MS);
    // A level too close to draw differently is steady too.
    bridge.on('capture_meter', { dbfs: -40.01, active: true });
    before = reads();
    await vi.advanceTimersByTimeAsync(10_000);
    expect([reads() - before, controller.state.captureMeter.dbfs]).toEqual([10_000 / METER_BAR_STEADY_MS, -40.01]);
    // A voice: each reading differs.
    let level = -40;
    bridge.on('capture_meter', () => ({ dbfs: (level = level === -40 ? -20 : -40), active: true }));
    await vi.advanceTimersByTimeAsync(METER_BAR_STEADY_MS);
    before = reads();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(reads() - before).toBe(10_000 / METER_BAR_PERIOD_MS);
    // On the audio tab the meter keeps its close cadence, steady or not.
    bridge.on('capture_meter', { dbfs: -40, active: true });
    controller.setView({ page: 'settings', settingsTab: 'audio' });
    await settle();
    before = reads();
    await vi.advanceTimersByTimeAsync(10 * METER_PERIOD_MS);
    expect(reads() - before).toBe(10);
    controller.stop();
  });

  it('rests the quality and meter polls while the window is hidden, and reads at once when it shows again', async () => {
    let visibility: DocumentVisibilityState = 'visible';
    const spy = vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility);
    // A voice, so that the meter keeps its close cadence.
    let level = -40;
    const speaking = () => ({ dbfs: (level = level === -40 ? -20 : -40), active: true });
    const { bridge, controller } = await boot('native', (bridge) => bridge.on('capture_meter', speaking), { document });
    const asked = () => [count(bridge.log(), 'connection_quality'), count(bridge.log(), 'capture_meter')] as const;
    await vi.advanceTimersByTimeAsync(2_000);
    const [quality, meter] = asked();
    expect(quality).toBeGreaterThan(0);
    expect(meter).toBeGreaterThan(4);
    visibility = 'hidden';
    document.dispatchEvent(new Event('visibilitychange'));
    await vi.advanceTimersByTimeAsync(10_000);
    expect(asked()).toEqual([quality, meter]);
    visibility = 'visible';
    document.dispatchEvent(new Event('visibilitychange'));
    await settle();
    expect(asked()).toEqual([quality + 1, meter + 1]);
    controller.stop();
    spy.mockRestore();
  });

  // The window shown or minimised, as the web view tells the page.
  const showWindow = (shown: boolean) => {
    visibility = shown ? 'visible' : 'hidden';
    document.dispatchEvent(new Event('visibilitychange'));
  };
  let visibility: DocumentVisibilityState = 'visible';
  const hiddenBoot = async (prepare: (bridge: RecordingBridge) => void = () => {}) => {
    visibility = 'visible';
    const spy = vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility);
    const booted = await boot('native', prepare, { document });
    return { ...booted, restore: () => spy.mockRestore() };
  };

  it.each([
    { view: 'the communications page', change: {} },
    { view: 'the controls tab', change: { page: 'settings', settingsTab: 'controls' } },
    { view: 'the audio tab', change: { page: 'settings', settingsTab: 'audio' } },
    { view: 'the diagnostics page', change: { page: 'diagnostics' } },
    { view: 'the first-run setup', change: { setupShown: true } },
  ] as const)('asks nothing at all while the window is minimised on $view, and reads again once shown', async ({ change }) => {
    const { bridge, controller, restore } = await hiddenBoot();
    controller.setView(change);
    await vi.advanceTimersByTimeAsync(20_000);
    showWindow(false);
    await settle();
    bridge.calls.length = 0;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(bridge.log()).toEqual([]);
    showWindow(true);
    await settle();
    // Every poll was due long ago: each of the view reads at once.
    expect(bridge.log().length).toBeGreaterThan(0);
    controller.stop();
    restore();
  });

  it('goes on with a poll at the time it was due when the window shows again soon', async () => {
    const { bridge, controller, restore } = await hiddenBoot();
    const reloads = () => count(bridge.log(), 'api GET /me/networks');
    const minimiseFor = async (ms: number) => {
      showWindow(false);
      await vi.advanceTimersByTimeAsync(ms);
      showWindow(true);
      await settle();
    };
    await vi.advanceTimersByTimeAsync(4_000);
    await minimiseFor(3_000);
    expect(reloads()).toBe(0);
    await vi.advanceTimersByTimeAsync(2_999);
    expect(reloads()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(reloads()).toBe(1);
    // Shown again after a longer rest, it reloads at once, then every 10 s.
    await minimiseFor(30_000);
    expect(reloads()).toBe(2);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(reloads()).toBe(3);
    controller.stop();
    restore();
  });

  it.each([
    { poll: 'organisation', key: 'api GET /me/networks', change: {}, period: 10_000 },
    { poll: 'connection quality', key: 'connection_quality', change: {}, period: 2_000 },
    { poll: 'capture meter', key: 'capture_meter', change: {}, period: METER_BAR_STEADY_MS },
    { poll: 'audio devices', key: 'audio_devices', change: { page: 'settings', settingsTab: 'controls' }, period: 5_000 },
    { poll: 'diagnostics', key: 'diagnostics', change: { page: 'diagnostics' }, period: 5_000 },
  ] as const)('draws nothing anew when the $poll poll reads what is shown', async ({ key, change, period }) => {
    const { bridge, controller } = await boot('native', (bridge) => bridge.on('capture_meter', { dbfs: -40, active: true }));
    controller.setView(change);
    await vi.advanceTimersByTimeAsync(2 * period);
    let changes = 0;
    const unsubscribe = controller.subscribe(() => (changes += 1));
    const before = count(bridge.log(), key);
    await vi.advanceTimersByTimeAsync(3 * period);
    expect(count(bridge.log(), key) - before).toBeGreaterThanOrEqual(2);
    expect(changes).toBe(0);
    unsubscribe();
    controller.stop();
  });

  it('reads the capture meter on the first-run setup screen', async () => {
    const { bridge, controller } = await boot('native', (bridge) => bridge.on('capture_meter', { dbfs: -13.5, active: true }));
    controller.setView({ setupShown: true });
    await vi.advanceTimersByTimeAsync(300);
    expect(controller.state.captureMeter).toEqual({ dbfs: -13.5, active: true });
    expect(count(bridge.log(), 'capture_meter')).toBeGreaterThan(2);
    controller.stop();
  });

  it('stops every poll and timer when stopped', async () => {
    const { bridge, controller } = await boot();
    controller.setView({ page: 'settings' });
    controller.stop();
    bridge.calls.length = 0;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(bridge.log()).toEqual([]);
  });
});

describe('operations', () => {
  it('runBusy clears the error, is busy while the action runs and shows its failure', async () => {
    const { controller } = await boot();
    controller.setView({ error: 'old' });
    let busyInside = false;
    await controller.runBusy(async () => {
      busyInside = controller.state.busy;
      throw 'Error: tx_denied';
    });
    expect([busyInside, controller.state.busy, controller.state.error]).toEqual([true, false, 'tx_denied']);
    controller.reportError(new Error('microphone_access_denied'));
    expect([controller.state.error, controller.state.microphoneAccessDenied]).toEqual(['tx_denied', true]);
    controller.stop();
  });

  it('re-sends a previewed capture setting after a save of other settings', async () => {
    const { bridge, controller } = await boot();
    controller.previewDsp({ gain: 2 });
    await controller.savePreferences({ ...controller.state.preferences, compact: true });
    expect(bridge.log()).toEqual(['preview_dsp', 'save_preferences', 'preview_dsp']);
    expect(bridge.argsOf('preview_dsp').at(-1)?.value).toMatchObject({ gain: 2 });
    controller.setView({ page: 'settings', settingsTab: 'audio' });
    await controller.saveSettings();
    bridge.calls.length = 0;
    await controller.savePreferences(controller.state.preferences);
    expect(flowCalls(bridge)).toEqual(['save_preferences']);
    controller.stop();
  });

  it('counts a save as done when only the synchronisation after it failed', async () => {
    const cases = [
      { reply: fail('api_unavailable'), saved: true, error: 'api_unavailable' },
      { reply: fail('session_required'), saved: true, error: 'session_required' },
      { reply: fail('config_unavailable'), saved: false, error: 'config_unavailable' },
      { reply: fail('invalid_preferences'), saved: false, error: 'invalid_preferences' },
      { reply: fail('invalid args `value` for command `save_preferences`: x'), saved: false, error: 'invalid args `value` for command `save_preferences`: x' },
    ];
    for (const c of cases) {
      const { bridge, controller } = await boot('native', (b) => b.on('save_preferences', c.reply));
      controller.setView({ page: 'settings', settingsTab: 'audio' });
      controller.previewDsp({ gain: 2 });
      await controller.runBusy(() => controller.saveSettings());
      expect([controller.state.settingsSaved, controller.state.error], String(c.error)).toEqual([c.saved, c.error]);
      // A stored save still keeps a running preview in force.
      expect(bridge.log().filter((key) => key === 'preview_dsp').length, String(c.error)).toBe(c.saved ? 2 : 1);
      controller.stop();
    }
  });

  it('shows the saved confirmation for 2.4 s after the last save', async () => {
    const { controller } = await boot();
    await controller.saveSettings();
    await vi.advanceTimersByTimeAsync(2_000);
    await controller.saveSettings();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(controller.state.settingsSaved).toBe(true);
    await vi.advanceTimersByTimeAsync(400);
    expect(controller.state.settingsSaved).toBe(false);
    controller.stop();
  });

  it('applies audio devices after stopping a running microphone test', async () => {
    const { bridge, controller } = await boot();
    controller.setView({ page: 'settings' });
    await settle();
    bridge.calls.length = 0;
    await controller.setMicrophoneTest(true);
    bridge.on('configure_audio', fail('audio_device_unavailable'));
    controller.reportError('microphone_access_denied');
    await expect(controller.applyAudioDevices()).rejects.toBe('audio_device_unavailable');
    expect(flowCalls(bridge)).toEqual(['microphone_test', 'microphone_test', 'configure_audio']);
    expect(bridge.argsOf('microphone_test')).toEqual([{ enabled: true }, { enabled: false }]);
    expect([controller.state.microphoneTest, controller.state.microphoneAccessDenied]).toEqual([false, false]);
    controller.stop();
  });

  it('edits network settings from the existing entry or the defaults', async () => {
    const { bridge, controller } = await boot();
    await controller.updateNetworkSettings('command', { gain: 0.5 });
    await controller.updateNetworkSettings('command', { muted: true });
    expect(controller.state.preferences.network_settings.command).toEqual({
      gain: 0.5,
      pan: 0,
      muted: true,
      priority: 0,
      policy: 'MIX',
      duck_db: -12,
    });
    expect(bridge.log()).toEqual(['save_preferences', 'save_preferences']);
    controller.stop();
  });

  it('sends participant volumes clamped and in order, and drops the entry at 1', async () => {
    const { bridge, controller } = await boot();
    const first = bridge.hold('set_participant_volume');
    controller.setParticipantVolume('p1', 2.5);
    controller.setParticipantVolume('p2', 0.5);
    controller.setParticipantVolume('p1', 1);
    expect(controller.state.preferences.participant_volumes).toEqual({ p2: 0.5 });
    await settle();
    expect(bridge.argsOf('set_participant_volume')).toEqual([{ participantId: 'p1', gain: 2 }]);
    first.reject('invalid_preferences');
    await settle();
    expect(bridge.argsOf('set_participant_volume')).toEqual([
      { participantId: 'p1', gain: 2 },
      { participantId: 'p2', gain: 0.5 },
      { participantId: 'p1', gain: 1 },
    ]);
    expect(controller.state.error).toBe('invalid_preferences');
    expect(bridge.log()).not.toContain('save_preferences');
    controller.stop();
  });

  it('captures a binding for the pending action and slot and saves it at once', async () => {
    const { bridge, controller } = await boot('tutorial');
    await controller.startBindingCapture('next', 1);
    expect(controller.state.bindingCapture).toBeNull();
    expect(controller.state.preferences.bindings).toEqual([
      { device: 'keyboard', code: 32, action: 'next', modifiers: [], shortcut: 'Space' },
    ]);
    expect(bridge.log()).toEqual(['capture_binding', 'save_preferences']);
    bridge.emit('binding-captured', { device: 'keyboard', code: 40 });
    expect(controller.state.preferences.bindings).toHaveLength(1);
    controller.stop();
  });

  it('cancels a binding capture', async () => {
    const { bridge, controller } = await boot();
    bridge.on('capture_binding', null);
    await controller.startBindingCapture('common', 0);
    expect(controller.state.bindingCapture).toEqual({ action: 'common', slot: 0 });
    await controller.cancelBindingCapture();
    bridge.emit('binding-captured', { device: 'kbd', code: 30 });
    expect([controller.state.bindingCapture, controller.state.preferences.bindings]).toEqual([null, []]);
    expect(bridge.argsOf('capture_binding')).toEqual([{ enabled: true }, { enabled: false }]);
    controller.stop();
  });

  it('a capture refused for want of a readable input device closes its dialog and says why', async () => {
    const { bridge, controller } = await boot();
    bridge.on('capture_binding', fail('input_unavailable'));
    await expect(controller.startBindingCapture('common', 0)).rejects.toBe('input_unavailable');
    expect(controller.state.bindingCapture).toBeNull();
    bridge.emit('binding-captured', { device: 'kbd', code: 30 });
    expect(controller.state.preferences.bindings).toEqual([]);
    expect(errorText('input_unavailable', 'en')).toContain('“input” group');
    controller.stop();
  });

  it.each([
    { reply: { available: true, version: '1.0.0' }, status: 'available', later: 'available' },
    { reply: { available: false }, status: 'none', later: 'idle' },
    { reply: fail('updater_not_configured'), status: 'error', later: 'error' },
  ])('checkForUpdate shows "$status", then "$later" after 1.8 s', async ({ reply, status, later }) => {
    const { bridge, controller } = await boot();
    bridge.on('check_update', reply);
    await controller.checkForUpdate();
    expect(controller.state.updateStatus).toBe(status);
    await vi.advanceTimersByTimeAsync(1_799);
    expect(controller.state.updateStatus).toBe(status);
    await vi.advanceTimersByTimeAsync(1);
    expect(controller.state.updateStatus).toBe(later);
    controller.stop();
  });

  it('installUpdate starts the download and shows a refusal', async () => {
    const { bridge, controller } = await boot();
    const install = bridge.hold('install_update');
    const installing = controller.installUpdate();
    expect(controller.state.updateProgress).toEqual({ phase: 'downloading', downloaded: 0, total: null });
    install.reject('update_deferred');
    await installing;
    expect([controller.state.updateStatus, controller.state.error]).toEqual(['error', 'update_deferred']);
    controller.stop();
  });

  it('releases the on-screen push-to-talk when the window loses focus in mode HOLD only', async () => {
    const target = new EventTarget();
    const { bridge, controller } = await boot('native', () => {}, { focusTarget: target });
    target.dispatchEvent(new Event('blur'));
    controller.editPreferences({ mode: 'TOGGLE' });
    target.dispatchEvent(new Event('blur'));
    expect(bridge.argsOf('ptt')).toEqual([{ pressed: false }]);
    controller.stop();
  });

  it('records tutorial progress over the held one', async () => {
    const { bridge, controller } = await boot();
    bridge.on('api POST /me/tutorials', { client: { chapters: { audio: { status: 'completed' } } }, other: {} });
    await controller.saveTutorialProgress({ chapter: 'audio', status: 'completed' });
    expect(bridge.argsOf('api POST /me/tutorials')[0]?.body).toEqual({
      track: 'client',
      chapter: 'audio',
      status: 'completed',
    });
    expect(controller.state.user?.tutorial_progress).toEqual({
      client: { position: 9, completed: true, chapters: { audio: { status: 'completed' } } },
      other: {},
    });
    controller.stop();
  });

  it('skips chapters at once and records each, completed ones included', async () => {
    const { bridge, controller } = await boot('native', (bridge) =>
      bridge.on('api GET /me', { id: 'u1', name: 'Una', tutorial_progress: { client: { chapters: { welcome: { status: 'completed' } } } } }),
    );
    bridge.on('api POST /me/tutorials', fail('api_unavailable'));
    expect(controller.state.learning).toEqual({ chapters: ['networks', 'ptt', 'mix'] });
    controller.skipChapters(['welcome', 'networks']);
    expect(controller.state.learning).toBeNull();
    expect(controller.state.user?.tutorial_progress?.client?.chapters).toEqual({
      welcome: { status: 'completed' },
      networks: { status: 'skipped' },
    });
    await settle();
    expect(bridge.argsOf('api POST /me/tutorials').map((a) => a.body)).toEqual([
      { track: 'client', chapter: 'welcome', status: 'skipped' },
      { track: 'client', chapter: 'networks', status: 'skipped' },
    ]);
    expect(controller.state.error).toBe('api_unavailable');
    controller.stop();
  });

  it('merges progress: other tracks replaced, the client track by field, its chapters by key', () => {
    expect(
      mergeProgress(
        { client: { completed: false, position: 2, chapters: { a: { status: 'completed' }, b: { status: 'skipped' } } }, x: { v: 1 } },
        { client: { completed: true, chapters: { b: { status: 'completed' } } }, x: { w: 2 } },
      ),
    ).toEqual({
      client: { completed: true, position: 2, chapters: { a: { status: 'completed' }, b: { status: 'completed' } } },
      x: { w: 2 },
    });
  });

  it('toggles the maximised window and shows the window failing', async () => {
    const calls: string[] = [];
    let maximized = false;
    const window = {
      minimize: async () => void calls.push('minimize'),
      toggleMaximize: async () => {
        calls.push('toggleMaximize');
        maximized = !maximized;
      },
      isMaximized: async () => maximized,
      close: async () => {
        throw new Error('window_gone');
      },
      onResized: async () => () => {},
    };
    const { bridge } = makeController();
    const controller = new ClientController({ bridge, loadWindow: async () => window as never });
    controller.start();
    await settle();
    await controller.windowAction('maximize');
    await controller.windowAction('minimize');
    await controller.windowAction('close');
    expect(calls).toEqual(['toggleMaximize', 'minimize']);
    expect([controller.state.maximized, controller.state.error]).toEqual([true, 'window_gone']);
    controller.stop();
  });
});

describe('tour offer', () => {
  it('offers the chapters of the page once per user, and only when nothing else is open', async () => {
    const { bridge, controller } = await boot('native', (bridge) =>
      bridge.on('api GET /me', { id: 'u1', name: 'Una', tutorial_progress: { client: { chapters: { ptt: { status: 'skipped' } } } } }),
    );
    expect(controller.state.learning).toEqual({ chapters: ['welcome', 'networks', 'mix'] });
    controller.setView({ learning: null });
    expect(controller.state.learning).toBeNull();
    controller.setView({ page: 'settings', settingsTab: 'controls' });
    expect(controller.state.learning).toEqual({ chapters: ['bindings'] });
    controller.setView({ learning: null, page: 'communications' });
    expect(controller.state.learning).toBeNull();
    controller.setView({ page: 'radio' });
    expect(controller.state.learning).toEqual({ chapters: ['radio'] });
    expect(flowCalls(bridge)).toEqual([]);
    controller.stop();
  });

  it('offers nothing in tutorial mode or to a user who completed the tutorial', async () => {
    for (const mode of ['tutorial', 'native'] as const) {
      const { controller } = await boot(mode);
      expect(controller.state.learning).toBeNull();
      controller.stop();
    }
  });
});
