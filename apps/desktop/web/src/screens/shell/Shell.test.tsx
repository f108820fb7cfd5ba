import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Organization } from '../../bridge/records';
import { drawPage, settleDom } from '../testing';

afterEach(() => cleanup());

const tutorial = (search = '') => drawPage('tutorial', `?tutorial=1${search}`);
const text = (selector: string) => document.querySelector(selector)?.textContent ?? null;
const all = (selector: string) => [...document.querySelectorAll(selector)].map((element) => element.textContent);

describe('the transmission bar', () => {
  it('shows the active network and clears it', async () => {
    const { bridge, controller } = await tutorial();
    expect(text('.transmission-network strong')).toBe('Command');
    expect(text('.transmission-network small')).toBe('RX / TX');
    expect(document.querySelector('.transmission-network .dot')?.className).toBe('dot');
    act(() => bridge.emit('voice-state', { network_id: 'tutorial-command', state: 'CONNECTED', speakers: [] }));
    expect(document.querySelector('.transmission-network .dot')?.className).toBe('dot ok');
    bridge.calls.length = 0;
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Clear transmission target' }));
    });
    await settleDom();
    // The sandbox's diagnostics and quality polls, and the reads that refresh
    // the page after the save, may come between on a slow run.
    const polls = new Set(['diagnostics', 'connection_quality']);
    expect(bridge.log((key) => !polls.has(key) && !key.startsWith('api GET '))).toEqual(['ptt', 'save_preferences']);
    expect([text('.transmission-network strong'), text('.transmission-network small')]).toEqual([
      'Select a network',
      'No active network',
    ]);
    expect(document.querySelector('.clear-tx-target')).toBeNull();
    for (const name of ['Network settings', 'Leave']) {
      expect((screen.getByRole('button', { name }) as HTMLButtonElement).disabled).toBe(true);
    }
    controller.stop();
  });

  it('mutes and deafens through the native side, muting ends a transmission', async () => {
    const { bridge, controller } = await tutorial();
    act(() => bridge.emit('ptt-state', 'tutorial-command'));
    bridge.calls.length = 0;
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Mute microphone' }));
    });
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Deafen' }));
    });
    expect(bridge.argsOf('mute')).toEqual([
      { microphone: true, deafen: false },
      { microphone: true, deafen: true },
    ]);
    expect(controller.state.transmitting).toBeNull();
    expect(screen.getByRole('button', { name: 'Unmute microphone' }).className).toBe('danger');
    expect(screen.getByRole('button', { name: 'Undeafen' })).toBeTruthy();
    controller.stop();
  });
});

describe('a record the page cannot draw', () => {
  it('shows the error in its region and keeps the rest of the window', async () => {
    const { bridge, controller } = await tutorial('&page=joined_networks');
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const malformed = controller.state.networks.map((network) => ({ ...network, participants: 'Sam' }));
    act(() => bridge.emit('networks-updated', malformed));
    await act(async () => {
      fireEvent.click(document.querySelector('.joined-network-expand')!);
    });
    const alert = screen.getByRole('alert');
    expect(alert.textContent).toContain('This part of the window could not be shown');
    expect(alert.closest('.page-content')).not.toBeNull();
    // The sidebar, the status panel and the page header stay.
    expect(document.querySelector('.sidebar nav')).not.toBeNull();
    expect(document.querySelector('.transmission-bar')).not.toBeNull();
    expect(document.querySelector('.page-header')).not.toBeNull();
    // Another page draws again.
    await act(async () => {
      fireEvent.click(document.querySelector('[data-tour="nav-communications"]')!);
    });
    expect(screen.queryByRole('alert')).toBeNull();
    expect(document.querySelector('.network-table')).not.toBeNull();
    controller.stop();
  });
});

describe('the microphone meters', () => {
  it.each([
    { meter: { dbfs: -13.5, active: true }, value: 865 },
    { meter: { dbfs: -100, active: true }, value: 0 },
    { meter: { dbfs: -20, active: false }, value: 0 },
  ])('show the capture level $meter.dbfs dB beside the voice-activation reading', async ({ meter, value }) => {
    const { controller } = await tutorial('&page=settings&tab=audio');
    act(() => (controller as unknown as { core: { set: (p: object) => void } }).core.set({ captureMeter: meter }));
    const meters = [...document.querySelectorAll('meter')].map((element) => (element as HTMLMeterElement).value);
    // The transmission bar's and the device panel's.
    expect(meters).toEqual([value, value]);
    controller.stop();
  });
});

describe('the speaker strip', () => {
  it('lists ourselves first, then every speaker by network, and the quality', async () => {
    const { bridge, controller } = await tutorial();
    expect(all('.speaker-list > *')).toEqual(['The network is quiet']);
    act(() => {
      bridge.emit('voice-state', { network_id: 'tutorial-command', state: 'CONNECTED', speakers: ['Ana', 'Bo'] });
      bridge.emit('voice-state', { network_id: 'gone', state: 'CONNECTED', speakers: ['Cy'] });
      bridge.emit('ptt-state', 'tutorial-command');
    });
    expect(all('.speaker-chip')).toEqual(['AlexCommand', 'AnaCommand', 'BoCommand', 'Cy']);
    expect(document.querySelector('.speaker-chip')?.className).toBe('speaker-chip tx');
    expect(document.querySelector('[data-chip="gone:Cy"] small')?.textContent).toBe('');
    await act(async () => {
      await controller.refreshDiagnostics();
    });
    const bars = document.querySelector('.speaker-quality') as HTMLElement;
    expect([bars.className, bars.getAttribute('aria-label'), bars.querySelectorAll('.lit').length]).toEqual([
      'speaker-quality quality-bars quality-3',
      'Optimal connection quality',
      3,
    ]);
    controller.stop();
  });
});

describe('the sidebar and the page header', () => {
  it('navigates, and shows the radio page only to those who may run it', async () => {
    const { controller } = await tutorial('&radio=0');
    expect(all('.sidebar nav button')).toEqual([
      'Help & tutorials',
      'Communications',
      'Joined networks',
      'Event',
      'Settings',
      'Diagnostics',
    ]);
    fireEvent.click(document.querySelector('[data-tour="nav-diagnostics"]') as HTMLElement);
    expect(text('.page-header h1')).toBe('Diagnostics');
    expect(document.querySelector('[data-tour="nav-diagnostics"]')?.className).toBe('active');
    controller.stop();
  });

  it('shows the initials of a user without avatar, and the guest leave in an invitation space', async () => {
    const { bridge, controller } = await tutorial();
    expect(text('.identity .avatar')).toBe('Al');
    expect(screen.queryByRole('button', { name: 'Leave Open-Zorvel' })).toBeNull();
    act(() => controller.editPreferences({ open_zorvel_token: 'token' }));
    bridge.calls.length = 0;
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Leave Open-Zorvel' }));
    });
    expect(bridge.argsOf('save_preferences')[0]?.value).toMatchObject({
      open_zorvel_token: null,
      organization: null,
      active_network: null,
      operation: null,
    });
    expect(bridge.log()).toContain('api GET /me');
    controller.stop();
  });

  it('falls back to the initial when the organisation logo fails', async () => {
    const { bridge, controller } = await tutorial();
    const organization = controller.state.organizations[0] as Organization;
    act(() => {
      bridge.emit('networks-updated', controller.state.networks);
      controller['core'].set({
        organizations: [{ ...organization, branding: { client_enabled: true, logo: 'https://x.example/logo.png' } }],
      });
    });
    const image = screen.getByAltText('Organization logo · Tutorial_Org-314');
    fireEvent.error(image);
    expect(text('.organization-brand-logo')).toBe('T');
    controller.stop();
  });

  it('shows only the required-update notice when both notices apply', async () => {
    const { controller, bridge } = await tutorial();
    act(() => bridge.emit('update-available', '0.8.0'));
    expect(screen.getByRole('status').textContent).toContain('0.8.0');
    act(() => bridge.emit('minimum-version', true));
    expect(document.querySelectorAll('.page-content .notice')).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: 'Check for updates' }));
    expect(controller.state.page).toBe('settings');
    controller.stop();
  });

  it('switches compact mode and signs out', async () => {
    const { bridge, controller } = await tutorial();
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Compact mode' }));
    });
    expect(bridge.argsOf('save_preferences').at(-1)?.value).toMatchObject({ compact: true });
    expect(document.body.classList.contains('compact')).toBe(true);
    expect(controller.state.preferences.active_network).toBe('tutorial-command');
    bridge.calls.length = 0;
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Sign out' }));
    });
    await settleDom();
    expect(bridge.log()).toContain('logout');
    expect(document.querySelector('.login')).not.toBeNull();
    // The preferences survive the sign-out: the active network is not dropped.
    expect(bridge.argsOf('save_preferences')).toEqual([]);
    expect(controller.state.preferences.active_network).toBe('tutorial-command');
    expect(controller.state.diagnostics).toBeNull();
    controller.stop();
  });
});
