import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_PREFERENCES } from '../bridge/defaults';
import { makeController, settle } from './testing/boot';

const snapshot = (over: Record<string, unknown> = {}) => ({
  preferences: { ...structuredClone(DEFAULT_PREFERENCES), active_network: 'snap' },
  networks: [{ id: 'n1', name: 'Alpha', joined: true }],
  organization: 'Org',
  local_user: 'Me',
  quality: 2,
  transmitting: 'from-snapshot',
  speakers: { n1: ['Ann'] },
  ...over,
});

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('overlay feed', () => {
  it('takes the snapshot once registered, then every 500 ms, never two at once', async () => {
    const { bridge, controller } = makeController('native', { search: '?overlay' });
    bridge.on('overlay_snapshot', snapshot());
    controller.start();
    await settle();
    expect(bridge.log((k) => k === 'overlay_snapshot')).toHaveLength(1);
    expect(controller.state.hudOrganization).toBe('Org');
    expect(controller.state.voices).toEqual({ n1: { network_id: 'n1', state: 'CONNECTED', speakers: ['Ann'] } });
    const held = bridge.hold('overlay_snapshot');
    await vi.advanceTimersByTimeAsync(500);
    await vi.advanceTimersByTimeAsync(1500);
    expect(bridge.log((k) => k === 'overlay_snapshot')).toHaveLength(2);
    held.resolve(snapshot({ organization: 'Later' }));
    await settle();
    await vi.advanceTimersByTimeAsync(500);
    expect(bridge.log((k) => k === 'overlay_snapshot')).toHaveLength(3);
    expect(bridge.log((k) => k === 'preferences' || k.startsWith('api'))).toEqual([]);
    controller.stop();
  });

  it('never lets a snapshot asked for before an event overwrite what the event set', async () => {
    const { bridge, controller } = makeController('native', { search: '?overlay' });
    const first = bridge.hold('overlay_snapshot');
    controller.start();
    await settle();
    bridge.emit('ptt-state', 'from-event');
    bridge.emit('active-network', 'event-net');
    first.resolve(snapshot());
    await settle();
    expect(controller.state.transmitting).toBe('from-event');
    expect(controller.state.preferences.active_network).toBe('event-net');
    expect(controller.state.networks.map((n) => n.id)).toEqual(['n1']);
    // A snapshot asked for after the events applies whole.
    bridge.on('overlay_snapshot', snapshot());
    await vi.advanceTimersByTimeAsync(500);
    expect([controller.state.transmitting, controller.state.preferences.active_network]).toEqual(['from-snapshot', 'snap']);
    controller.stop();
  });

  it('keeps the screen on a failed snapshot and changes nothing once stopped', async () => {
    const { bridge, controller } = makeController('native', { search: '?overlay' });
    bridge.on('overlay_snapshot', snapshot());
    controller.start();
    await settle();
    bridge.on('overlay_snapshot', () => Promise.reject('overlay_unavailable'));
    await vi.advanceTimersByTimeAsync(500);
    expect(controller.state.hudOrganization).toBe('Org');
    controller.stop();
    await settle();
    bridge.emit('ptt-state', 'late');
    await vi.advanceTimersByTimeAsync(2000);
    expect(controller.state.transmitting).toBe('from-snapshot');
    expect(bridge.unlistened.sort()).toEqual(['active-network', 'preferences-updated', 'ptt-state']);
  });
});
