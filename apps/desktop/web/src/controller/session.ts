// Signing the page into an organisation and keeping it there: the user, the
// organisation or invitation space, its networks, events and radio station,
// the loss of access, and the membership actions of the screens.
import { errorCode } from '../bridge/nativeBridge';
import type { Preferences } from '../bridge/preferences';
import type {
  EventRecord,
  InvitationSpace,
  NetworkRecord,
  Organization,
  RadioStation,
  User,
} from '../bridge/records';
import type { ControllerCore } from './core';

export const INVITATION_PREFIX = 'Open-Zorvel · ';

function usable(organizations: Organization[]): Organization[] {
  return organizations.filter((organization) => organization.service_available && organization.client_access);
}

// The organisation id goes into a query string; it names one organisation
// whatever characters it holds.
function query(path: string, organizationId: string): string {
  return `${path}?organization_id=${encodeURIComponent(organizationId)}`;
}

function withoutOrganization(record: Preferences): Preferences {
  return { ...record, organization: null, operation: null, active_network: null };
}

type Command = { type: string; network_id?: string; operation_id?: string };

export class SessionFlow {
  // Counts the user's choices of an organisation, so that a session load
  // that showed the choice can tell one was made meanwhile.
  private choices = 0;

  constructor(private readonly core: ControllerCore) {}

  private get latest(): Preferences {
    return this.core.state.preferences;
  }

  private command(organizationId: string, command: Command): Promise<unknown> {
    return this.core.bridge.callApi('/commands', 'POST', { organization_id: organizationId, command });
  }

  private synchronize(): Promise<unknown> {
    return this.core.bridge.callNative('synchronize');
  }

  loadSession = async (): Promise<void> => {
    const { core } = this;
    const { bridge } = core;
    core.set({ sessionLoaded: false });
    const [user, all] = await Promise.all([
      bridge.callApi<User>('/me'),
      bridge.callApi<Organization[]>('/me/organizations'),
    ]);
    const choices = usable(all);
    core.set({ user, organizations: choices });
    const choicesShown = this.choices;

    const record = this.latest;
    if (record.open_zorvel_token) {
      const space = await bridge.callNative<InvitationSpace>('open_zorvel_space');
      core.set({
        organizations: [
          {
            id: space.organization_id,
            name: INVITATION_PREFIX + space.name,
            display_name: user.name,
            guild_id: null,
            capabilities: [],
            service_available: true,
            client_access: true,
          },
        ],
        networks: space.networks,
        networksKnown: true,
        events: [],
        controlState: 'CONNECTED',
      });
      this.showOverlay(record);
      core.set({ sessionLoaded: true });
      return;
    }

    const chosen =
      choices.find((organization) => organization.id === record.organization) ??
      (choices.length === 1 ? choices[0] : undefined);
    await bridge.callNative('set_user_name', { name: chosen?.display_name || user.name });
    // The organisations were on screen meanwhile: a choice made there goes on alone.
    if (this.choices !== choicesShown || this.latest.organization !== record.organization) {
      core.set({ sessionLoaded: true });
      return;
    }

    if (!chosen) {
      const cleared = withoutOrganization(this.latest);
      const error = choices.length
        ? ''
        : all.some((organization) => organization.service_available)
          ? 'client_access_required'
          : 'subscription_required';
      core.set({ preferences: cleared, networks: [], events: [], controlState: 'OFFLINE', error });
      await core.sendPreferences(cleared);
      core.set({ sessionLoaded: true });
      return;
    }

    const next = { ...this.latest, organization: chosen.id };
    await core.storePreferences(next);
    await this.loadOrganization(chosen.id);
    this.showOverlay(next);
    core.set({ setupShown: !record.setup_completed, sessionLoaded: true });
  };

  loadOrganization = async (organizationId: string): Promise<void> => {
    const { core } = this;
    const { bridge } = core;
    if (this.latest.open_zorvel_token) {
      const space = await bridge.callNative<InvitationSpace>('open_zorvel_space');
      core.setFetched({
        networks: space.networks,
        networksKnown: true,
        events: [],
        radioStation: null,
        controlState: 'CONNECTED',
      });
      return;
    }
    const all = await bridge.callApi<Organization[]>('/me/organizations');
    // A newer choice wins over this reply.
    if (this.latest.organization !== organizationId) return;
    const choices = usable(all);
    core.setFetched({ organizations: choices });

    if (!choices.some((organization) => organization.id === organizationId)) {
      const entry = all.find((organization) => organization.id === organizationId);
      const code = entry && entry.service_available === false ? 'subscription_required' : 'client_access_required';
      const cleared = withoutOrganization(this.latest);
      core.set({
        preferences: cleared,
        networks: [],
        events: [],
        radioStation: null,
        transmitting: null,
        voices: {},
        controlState: 'OFFLINE',
      });
      await core.sendPreferences(cleared);
      throw new Error(code);
    }

    const [networks, events] = await Promise.all([
      bridge.callApi<NetworkRecord[]>(query('/me/networks', organizationId)),
      bridge.callApi<EventRecord[]>(query('/me/operations', organizationId)),
    ]);
    if (this.latest.organization !== organizationId) return;
    core.setFetched({ networks, networksKnown: true, events });
    await this.loadRadioState(organizationId);
    if (this.latest.organization === organizationId) core.set({ controlState: 'CONNECTED' });
  };

  loadRadioState = async (organizationId: string): Promise<void> => {
    try {
      const station = await this.core.bridge.callApi<RadioStation | null>(query('/me/radio', organizationId));
      if (this.latest.organization === organizationId) this.core.setFetched({ radioStation: station });
    } catch (failure) {
      if (!errorCode(failure).includes('not_found')) throw failure;
      this.core.set({ radioStation: null });
    }
  };

  showOverlay = (record: Preferences): void => {
    if (record.overlay === 'HIDDEN') return;
    const options = record.overlay_options;
    this.core.bridge
      .callNative('overlay', { mode: record.overlay, locked: options.locked, options })
      .catch(this.core.reportError);
  };

  enterInvitation = async (link: string): Promise<void> => {
    const { core } = this;
    const { bridge } = core;
    if (!core.state.user) {
      await bridge.callNative('login');
      core.set({ user: await bridge.callApi<User>('/me') });
    }
    await bridge.callNative('open_zorvel_enter', { link: link.trim() });
    core.set({ preferences: await bridge.callNative<Preferences>('preferences') });
    await this.loadSession();
    core.set({ invitationLink: '' });
  };

  chooseOrganization = async (organizationId: string): Promise<void> => {
    const { core } = this;
    const { user, organizations, preferences } = core.state;
    const entry = organizations.find((organization) => organization.id === organizationId);
    if (!user || !entry) return;
    this.choices += 1;
    const record: Preferences = {
      ...preferences,
      open_zorvel_token: null,
      operation: null,
      active_network: null,
      organization: organizationId,
    };
    await core.bridge.callNative('set_user_name', { name: entry.display_name || user.name });
    await core.savePreferences(record);
    await this.loadOrganization(organizationId);
    core.set({ setupShown: !record.setup_completed });
  };

  selectNetwork = async (network: NetworkRecord): Promise<void> => {
    if (!network.joined) return;
    const drawn = this.core.state.preferences;
    await this.core.runBusy(() =>
      this.core.savePreferences({
        ...drawn,
        operation: network.operation_id ?? drawn.operation,
        active_network: network.id,
      }),
    );
  };

  clearTransmitTarget = (): Promise<void> => {
    const { core } = this;
    const drawn = core.state.preferences;
    return core.runBusy(async () => {
      if (drawn.active_network) await core.bridge.callNative('ptt', { pressed: false });
      await core.savePreferences({ ...drawn, active_network: null });
      core.set({ transmitting: null });
    });
  };

  setNetworkMembership = (network: NetworkRecord, join: boolean): Promise<void> => {
    const { core } = this;
    const drawn = core.state.preferences;
    return core.runBusy(async () => {
      await this.command(network.organization_id, {
        type: join ? 'network_join' : 'network_leave',
        network_id: network.id,
      });
      // The native save of the preferences ends with a synchronisation.
      if (!join && network.id === drawn.active_network) await core.savePreferences({ ...drawn, active_network: null });
      else await this.synchronize();
      if (drawn.organization) await this.loadOrganization(drawn.organization);
    });
  };

  joinEvent = (event: EventRecord): Promise<void> => {
    const { core } = this;
    const drawn = core.state.preferences;
    return core.runBusy(async () => {
      const reply = await this.command(event.organization_id, { type: 'operation_join', operation_id: event.id });
      await this.synchronize();
      await this.loadOrganization(event.organization_id);
      const state = (reply as { participant_state?: unknown } | null)?.participant_state;
      if (state === 'APPROVED') await core.savePreferences({ ...drawn, operation: event.id, active_network: null });
    });
  };

  leaveEvent = (event: EventRecord): Promise<void> => {
    const { core } = this;
    const drawn = core.state.preferences;
    const active = core.state.networks.find((network) => network.id === drawn.active_network);
    return core.runBusy(async () => {
      await this.command(event.organization_id, { type: 'operation_leave', operation_id: event.id });
      await core.savePreferences({
        ...drawn,
        operation: drawn.operation === event.id ? null : drawn.operation,
        active_network: active?.operation_id === event.id ? null : drawn.active_network,
      });
      await this.synchronize();
      await this.loadOrganization(event.organization_id);
    });
  };
}
