import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Preferences } from '../bridge/preferences';
import type { EventRecord, NetworkRecord, Organization } from '../bridge/records';
import { deferred, fail, type RecordingBridge } from '../sandbox/recordingBridge';
import type { ClientController } from './ClientController';
import type { ControllerState } from './state';
import { boot, flowCalls, settle } from './testing/boot';

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

const org = (id: string, fields: Partial<Organization> = {}): Organization => ({
  id,
  name: `Org ${id}`,
  display_name: `Name in ${id}`,
  capabilities: [],
  service_available: true,
  client_access: true,
  ...fields,
});

const ORGANISATION_LOAD = [
  'api GET /me/organizations',
  'api GET /me/networks',
  'api GET /me/operations',
  'api GET /me/radio',
];

type Case = {
  name: string;
  // Answers given before the start-up.
  before?: (bridge: RecordingBridge) => void;
  // Answers given after the start-up, before the operation.
  given?: (bridge: RecordingBridge) => void;
  run: (controller: ClientController, state: ControllerState) => Promise<unknown>;
  calls: string[];
  state?: Partial<ControllerState> | ((state: ControllerState) => void);
  check?: (bridge: RecordingBridge) => void;
};

const network = (state: ControllerState, id: string) => state.networks.find((n) => n.id === id) as NetworkRecord;
const event = (state: ControllerState, id: string) => state.events.find((e) => e.id === id) as EventRecord;

const cases: Case[] = [
  {
    name: 'loadSession chooses the only usable organisation',
    given: (bridge) => bridge.on('api GET /me/organizations', [org('a'), org('b', { client_access: false })]),
    run: async (controller) => {
      controller.editPreferences({ organization: null, setup_completed: false });
      await controller.loadSession();
    },
    calls: ['api GET /me', 'api GET /me/organizations', 'set_user_name', 'save_preferences', ...ORGANISATION_LOAD],
    state: (state) => {
      expect(state.preferences.organization).toBe('a');
      expect(state.organizations.map((o) => o.id)).toEqual(['a']);
      expect(state.controlState).toBe('CONNECTED');
      expect([state.setupShown, state.sessionLoaded, state.error]).toEqual([true, true, '']);
    },
    check: (bridge) => expect(bridge.argsOf('set_user_name')).toEqual([{ name: 'Name in a' }]),
  },
  {
    name: 'loadSession with several organisations and none saved asks for a choice, no error',
    given: (bridge) => bridge.on('api GET /me/organizations', [org('a'), org('b')]),
    run: async (controller) => {
      controller.editPreferences({ organization: null });
      await controller.loadSession();
    },
    calls: ['api GET /me', 'api GET /me/organizations', 'set_user_name', 'save_preferences'],
    state: (state) => {
      expect(state.preferences).toMatchObject({ organization: null, operation: null, active_network: null });
      expect([state.networks, state.events, state.controlState, state.error]).toEqual([[], [], 'OFFLINE', '']);
      expect(state.sessionLoaded).toBe(true);
    },
    check: (bridge) => expect(bridge.argsOf('set_user_name')).toEqual([{ name: 'Alex' }]),
  },
  {
    name: 'loadSession without access to any organisation that has the service',
    given: (bridge) => bridge.on('api GET /me/organizations', [org('a', { client_access: false })]),
    run: (controller) => controller.loadSession(),
    calls: ['api GET /me', 'api GET /me/organizations', 'set_user_name', 'save_preferences'],
    state: { error: 'client_access_required', organizations: [], controlState: 'OFFLINE' },
  },
  {
    name: 'loadSession without any organisation that has the service',
    given: (bridge) => bridge.on('api GET /me/organizations', [org('a', { service_available: false })]),
    run: (controller) => controller.loadSession(),
    calls: ['api GET /me', 'api GET /me/organizations', 'set_user_name', 'save_preferences'],
    state: { error: 'subscription_required' },
  },
  {
    // The space's networks do not hold the saved active network, which goes.
    name: 'loadSession in an invitation space asks for no organisation data',
    given: (bridge) =>
      bridge.on('open_zorvel_space', { organization_id: 'space', name: 'Guests', networks: [{ id: 'g1', joined: true }] }),
    run: async (controller) => {
      controller.editPreferences({ open_zorvel_token: 'token' });
      await controller.loadSession();
    },
    calls: ['api GET /me', 'api GET /me/organizations', 'open_zorvel_space', 'save_preferences'],
    state: (state) => {
      expect(state.organizations).toEqual([
        {
          id: 'space',
          name: 'Open-Zorvel · Guests',
          display_name: 'Alex',
          guild_id: null,
          capabilities: [],
          service_available: true,
          client_access: true,
        },
      ]);
      expect(state.networks.map((n) => n.id)).toEqual(['g1']);
      expect([state.controlState, state.sessionLoaded]).toEqual(['CONNECTED', true]);
      expect(state.preferences.active_network).toBeNull();
    },
  },
  {
    name: 'loadSession shows the overlay the preferences ask for',
    run: async (controller) => {
      controller.editPreferences({ overlay: 'STANDARD' });
      await controller.loadSession();
    },
    calls: ['api GET /me', 'api GET /me/organizations', 'set_user_name', 'save_preferences', ...ORGANISATION_LOAD, 'overlay'],
    check: (bridge) => expect(bridge.argsOf('overlay')[0]).toMatchObject({ mode: 'STANDARD', locked: true }),
  },
  {
    name: 'loadOrganization of an organisation that lost its access clears and saves, then fails',
    given: (bridge) => bridge.on('api GET /me/organizations', [org('tutorial-org', { client_access: false })]),
    run: (controller) => controller.loadOrganization('tutorial-org').catch((failure: Error) => failure.message),
    calls: ['api GET /me/organizations', 'save_preferences'],
    state: (state) => {
      expect(state.preferences).toMatchObject({ organization: null, operation: null, active_network: null });
      expect([state.networks, state.events, state.radioStation, state.controlState]).toEqual([[], [], null, 'OFFLINE']);
    },
  },
  {
    name: 'loadRadioState without a station shows no error',
    given: (bridge) => bridge.on('api GET /me/radio', fail('not_found')),
    run: (controller) => controller.loadRadioState('tutorial-org'),
    calls: ['api GET /me/radio'],
    state: { radioStation: null, error: '' },
  },
  {
    name: 'selectNetwork makes a joined network active and takes its event',
    run: (controller, state) => controller.selectNetwork(network(state, 'tutorial-event-network')),
    calls: ['save_preferences'],
    check: (bridge) =>
      expect(bridge.argsOf('save_preferences')[0]?.value).toMatchObject({
        active_network: 'tutorial-event-network',
        operation: 'tutorial-event',
      }),
  },
  {
    name: 'selectNetwork ignores a network that is not joined',
    run: (controller, state) => controller.selectNetwork(network(state, 'tutorial-support')),
    calls: [],
  },
  {
    name: 'clearTransmitTarget releases the push-to-talk and saves no active network',
    run: (controller) => controller.clearTransmitTarget(),
    calls: ['ptt', 'save_preferences'],
    state: (state) => {
      expect(state.preferences.active_network).toBeNull();
      expect(state.transmitting).toBeNull();
    },
    check: (bridge) => expect(bridge.argsOf('ptt')).toEqual([{ pressed: false }]),
  },
  {
    name: 'leaving the active network saves the preferences instead of synchronising',
    run: (controller, state) => controller.setNetworkMembership(network(state, 'tutorial-command'), false),
    calls: ['api POST /commands', 'save_preferences', ...ORGANISATION_LOAD],
    check: (bridge) => {
      expect(bridge.argsOf('api POST /commands')[0]?.body).toEqual({
        organization_id: 'tutorial-org',
        command: { type: 'network_leave', network_id: 'tutorial-command' },
      });
      expect(bridge.argsOf('save_preferences')[0]?.value).toMatchObject({ active_network: null });
    },
  },
  {
    name: 'joining a network synchronises',
    run: (controller, state) => controller.setNetworkMembership(network(state, 'tutorial-support'), true),
    calls: ['api POST /commands', 'synchronize', ...ORGANISATION_LOAD],
    check: (bridge) =>
      expect(bridge.argsOf('api POST /commands')[0]?.body).toMatchObject({ command: { type: 'network_join' } }),
  },
  {
    name: 'joining an event that approves selects it',
    given: (bridge) => bridge.on('api POST /commands', { participant_state: 'APPROVED' }),
    run: async (controller, state) => {
      controller.editPreferences({ operation: null });
      await controller.joinEvent(event(state, 'tutorial-event'));
    },
    calls: ['api POST /commands', 'synchronize', ...ORGANISATION_LOAD, 'save_preferences'],
    check: (bridge) =>
      expect(bridge.argsOf('save_preferences')[0]?.value).toMatchObject({ operation: 'tutorial-event', active_network: null }),
  },
  {
    name: 'joining an event that does not approve leaves the chosen event alone',
    run: (controller, state) => controller.joinEvent(event(state, 'tutorial-event')),
    calls: ['api POST /commands', 'synchronize', ...ORGANISATION_LOAD],
  },
  {
    name: 'leaving the chosen event drops it and an active network of that event',
    run: async (controller, state) => {
      await controller.selectNetwork(network(state, 'tutorial-event-network'));
      await controller.leaveEvent(event(controller.state, 'tutorial-event'));
    },
    calls: ['save_preferences', 'api POST /commands', 'save_preferences', 'synchronize', ...ORGANISATION_LOAD],
    check: (bridge) => {
      expect(bridge.argsOf('api POST /commands')[0]?.body).toEqual({
        organization_id: 'tutorial-org',
        command: { type: 'operation_leave', operation_id: 'tutorial-event' },
      });
      expect(bridge.argsOf('save_preferences')[1]?.value).toMatchObject({ operation: null, active_network: null });
    },
  },
  {
    name: 'chooseOrganization names the user, saves the choice and loads it',
    given: (bridge) => bridge.on('api GET /me/organizations', [org('tutorial-org'), org('b')]),
    run: async (controller) => {
      await controller.loadOrganization('tutorial-org');
      await controller.chooseOrganization('b');
    },
    calls: [...ORGANISATION_LOAD, 'set_user_name', 'save_preferences', ...ORGANISATION_LOAD],
    state: (state) => {
      expect(state.preferences).toMatchObject({ organization: 'b', operation: null, active_network: null, open_zorvel_token: null });
      expect(state.setupShown).toBe(false);
    },
    check: (bridge) => expect(bridge.argsOf('set_user_name')).toEqual([{ name: 'Name in b' }]),
  },
  {
    name: 'chooseOrganization ignores an organisation that is not offered',
    run: (controller) => controller.chooseOrganization('elsewhere'),
    calls: [],
  },
  {
    name: 'enterInvitation signs in first when nobody is',
    before: (bridge) => bridge.on('api GET /me', fail('session_required'), { id: 'alex', name: 'Alex' }),
    run: (controller) => controller.enterInvitation('  https://zorvel.example/open-zorvel/abc  '),
    calls: [
      'login',
      'api GET /me',
      'open_zorvel_enter',
      'preferences',
      'api GET /me',
      'api GET /me/organizations',
      'set_user_name',
      'save_preferences',
      ...ORGANISATION_LOAD,
    ],
    state: { invitationLink: '' },
    check: (bridge) => expect(bridge.argsOf('open_zorvel_enter')).toEqual([{ link: 'https://zorvel.example/open-zorvel/abc' }]),
  },
];

describe('session and organisation flow', () => {
  it.each(cases)('$name', async ({ before, given, run, calls, state, check }) => {
    const { bridge, controller } = await boot('native', before);
    given?.(bridge);
    await run(controller, controller.state);
    await settle();
    expect(flowCalls(bridge)).toEqual(calls);
    if (typeof state === 'function') state(controller.state);
    else if (state) expect(controller.state).toMatchObject(state);
    check?.(bridge);
    controller.stop();
  });

  it('asks for an organisation by id in the query string, whatever the id holds', async () => {
    const { bridge, controller } = await boot();
    bridge.on('api GET /me/organizations', [org('a&b=c')]);
    controller.editPreferences({ organization: 'a&b=c' });
    await controller.loadOrganization('a&b=c');
    expect(bridge.argsOf('api GET /me/networks')[0]?.path).toBe('/api/v1/me/networks?organization_id=a%26b%3Dc');
    controller.stop();
  });
});

describe('stale replies', () => {
  it('drops an organisation reply that arrives after another organisation was chosen', async () => {
    const { bridge, controller } = await boot();
    const shown = controller.state.networks;
    const reply = bridge.hold('api GET /me/organizations');
    const loading = controller.loadOrganization('tutorial-org');
    await settle();
    controller.editPreferences({ organization: 'other' });
    reply.resolve([org('tutorial-org')]);
    await loading;
    expect(flowCalls(bridge)).toEqual(['api GET /me/organizations']);
    expect(controller.state.networks).toBe(shown);
    controller.stop();
  });

  it('keeps an organisation chosen while the session was still loading', async () => {
    const { bridge, controller } = await boot();
    bridge.on('api GET /me/organizations', [org('a'), org('b')]);
    controller.editPreferences({ organization: null });
    const saved = bridge.argsOf('save_preferences').length;
    const naming = bridge.hold('set_user_name');
    const loading = controller.loadSession();
    await settle();
    expect(controller.state.organizations.map((o) => o.id)).toEqual(['a', 'b']);
    const choosing = controller.chooseOrganization('b');
    naming.resolve(null);
    await Promise.all([loading, choosing]);
    expect(controller.state.preferences).toMatchObject({ organization: 'b' });
    expect(controller.state).toMatchObject({ controlState: 'CONNECTED', sessionLoaded: true });
    const saves = bridge.argsOf('save_preferences').slice(saved);
    expect(saves.map((call) => (call.value as Preferences).organization)).toEqual(['b']);
    controller.stop();
  });

  it('drops networks, events and station of an organisation no longer chosen', async () => {
    const { bridge, controller } = await boot();
    const shown = controller.state.networks;
    const networks = bridge.hold('api GET /me/networks');
    const loading = controller.loadOrganization('tutorial-org');
    await settle();
    controller.editPreferences({ organization: 'other' });
    networks.resolve([{ id: 'stale', joined: true }]);
    await loading;
    expect(controller.state.networks).toBe(shown);
    expect(flowCalls(bridge)).not.toContain('api GET /me/radio');
    controller.stop();
  });

  it('drops a radio station of an organisation no longer chosen', async () => {
    const { bridge, controller } = await boot();
    const station = controller.state.radioStation;
    const reply = deferred();
    bridge.on('api GET /me/radio', () => reply.promise);
    const loading = controller.loadRadioState('tutorial-org');
    controller.editPreferences({ organization: 'other' });
    reply.resolve({ id: 'stale-radio' });
    await loading;
    expect(controller.state.radioStation).toBe(station);
    controller.stop();
  });
});
