// The overlay rendering mode's feed: the native snapshot every 500 ms plus
// three events. Counters bumped by the events keep a snapshot that was asked
// for before them from overwriting what they set. Runs on the page's thread.
import type { Unlisten } from '../bridge/nativeBridge';
import type { Preferences } from '../bridge/preferences';
import type { NetworkRecord, VoiceEvent } from '../bridge/records';
import type { ControllerCore } from './core';

export const SNAPSHOT_PERIOD_MS = 500;

export type OverlaySnapshot = {
  preferences: Preferences;
  networks: NetworkRecord[];
  organization: string;
  local_user: string;
  quality: number;
  transmitting: string | null;
  speakers: Record<string, string[]>;
};

export class OverlayFeed {
  private alive = false;
  private fetching = false;
  private transmissionEvents = 0;
  private preferenceEvents = 0;
  private timer: ReturnType<typeof setInterval> | undefined;
  private registrations: Promise<Unlisten | null>[] = [];

  constructor(private readonly core: ControllerCore) {}

  start(): void {
    if (this.alive) return;
    this.alive = true;
    const { core } = this;
    const register = (event: string, handler: (payload: unknown) => void) =>
      core.bridge
        .listenNative(event, (message) => {
          if (this.alive) handler(message.payload);
        })
        // A failed registration has nothing to undo.
        .catch(() => null);
    this.registrations = [
      register('ptt-state', (payload) => {
        this.transmissionEvents += 1;
        core.set({ transmitting: (payload as string | null) ?? null });
      }),
      register('active-network', (payload) => {
        this.preferenceEvents += 1;
        core.set((state) => ({
          preferences: { ...state.preferences, active_network: (payload as string | null) ?? null },
        }));
      }),
      register('preferences-updated', (payload) => {
        this.preferenceEvents += 1;
        core.set({ preferences: payload as Preferences });
      }),
    ];
    void Promise.all(this.registrations).then(() => this.refresh());
    this.timer = setInterval(() => void this.refresh(), SNAPSHOT_PERIOD_MS);
  }

  stop(): void {
    if (!this.alive) return;
    this.alive = false;
    clearInterval(this.timer);
    this.timer = undefined;
    for (const registration of this.registrations) void registration.then((unlisten) => unlisten?.());
    this.registrations = [];
  }

  async refresh(): Promise<void> {
    if (!this.alive || this.fetching) return;
    this.fetching = true;
    const transmissions = this.transmissionEvents;
    const preferences = this.preferenceEvents;
    try {
      const reply = await this.core.bridge.callNative<OverlaySnapshot>('overlay_snapshot');
      if (!this.alive) return;
      const voices: Record<string, VoiceEvent> = {};
      for (const [network, speakers] of Object.entries(reply.speakers ?? {})) {
        voices[network] = { network_id: network, state: 'CONNECTED', speakers };
      }
      this.core.set({
        ...(preferences === this.preferenceEvents ? { preferences: reply.preferences } : {}),
        ...(transmissions === this.transmissionEvents ? { transmitting: reply.transmitting ?? null } : {}),
        networks: reply.networks ?? [],
        hudOrganization: reply.organization,
        hudLocalUser: reply.local_user,
        quality: reply.quality,
        voices,
      });
    } catch {
      // The next tick tries again; the screen keeps what it has.
    } finally {
      this.fetching = false;
    }
  }
}
