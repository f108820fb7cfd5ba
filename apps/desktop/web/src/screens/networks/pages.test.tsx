import { act, cleanup, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { translator } from '../../i18n/table';
import { drawPage, settleDom } from '../testing';

afterEach(() => cleanup());

const en = translator('en');

describe('the joined networks view', { timeout: 20_000 }, () => {
  it('lists who is on a network, with a volume for everyone but the user', async () => {
    const { bridge, controller } = await drawPage('tutorial', '?tutorial=1&page=joined_networks');
    const groups = [...document.querySelectorAll('.joined-network-group h2')].map((h) => h.textContent);
    expect(groups).toEqual([en('general'), 'Training Alpha']);
    const entry = document.querySelector('[data-network="tutorial-command"]') as HTMLElement;
    expect(entry.classList.contains('selected')).toBe(true);
    expect(entry.querySelector('.joined-network-state')?.className).toBe('joined-network-state muted');
    expect(entry.querySelector('.joined-network-state')?.textContent?.trim()).toBe(en('disconnected'));
    fireEvent.click(within(entry).getByRole('button', { name: `${en('expand_network')} · Command` }));
    const people = [...entry.querySelectorAll('li')].map((li) => li.textContent?.trim());
    expect(people).toEqual([`Alex · ${en('you')}`, 'Sam100%']);
    const volume = within(entry).getByRole('slider', { name: `${en('participant_volume')} · Sam` });
    bridge.calls.length = 0;
    act(() => {
      fireEvent.change(volume, { target: { value: '0.5' } });
    });
    expect(controller.state.preferences.participant_volumes).toEqual({ sam: 0.5 });
    expect(entry.querySelector('[data-participant="sam"]')?.textContent?.trim()).toBe('Sam50%');
    act(() => {
      fireEvent.change(volume, { target: { value: '1' } });
    });
    await settleDom();
    expect(controller.state.preferences.participant_volumes).toEqual({});
    expect(bridge.argsOf('set_participant_volume')).toEqual([
      { participantId: 'sam', gain: 0.5 },
      { participantId: 'sam', gain: 1 },
    ]);
    expect(bridge.log((key) => key === 'save_preferences')).toEqual([]);
    controller.stop();
  });

  it('follows the voice state: speakers and the lit mark', async () => {
    const { bridge, controller } = await drawPage('tutorial', '?tutorial=1&page=joined_networks');
    act(() => bridge.emit('voice-state', { network_id: 'tutorial-command', state: 'CONNECTED', speakers: ['Sam', 'Kim'] }));
    const entry = document.querySelector('[data-network="tutorial-command"]') as HTMLElement;
    expect(entry.querySelector('.network-activity')?.className).toBe('network-activity connected');
    expect(entry.querySelector('.joined-network-voices')?.textContent).toBe('Sam, Kim');
    expect(entry.querySelector('.joined-network-state')?.className).toBe('joined-network-state ok');
    controller.stop();
  });
});

describe('the network dialogs', { timeout: 20_000 }, () => {
  it('open from the table: members listed, settings saved as a whole entry', async () => {
    const { bridge, controller } = await drawPage('tutorial', '?tutorial=1&page=communications');
    fireEvent.click(screen.getByRole('button', { name: `Command · 2 ${en('network_members')}` }));
    const members = screen.getByRole('dialog', { name: 'Command' });
    expect([...members.querySelectorAll('.network-members-list li')].map((li) => li.textContent?.trim())).toEqual(['Alex', 'Sam']);
    fireEvent.click(within(members).getAllByRole('button', { name: en('close') })[0]!);
    expect(screen.queryByRole('dialog')).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: `${en('settings')} · Command` }));
    const dialog = screen.getByRole('dialog', { name: 'Command' });
    bridge.calls.length = 0;
    await act(async () => {
      fireEvent.change(dialog.querySelector('input[type="range"][max="6"]') as HTMLElement, { target: { value: '2.5' } });
    });
    expect(bridge.argsOf('save_preferences').map((args) => (args.value as { network_settings: unknown }).network_settings)).toEqual([
      { command: { gain: 2.5, pan: 0, muted: false, priority: 0, policy: 'MIX', duck_db: -12 } },
    ]);
    expect(dialog.textContent).toContain(`${en('volume')} · 2.50×`);
    fireEvent.click(within(dialog).getByRole('button', { name: en('back') }));
    expect(controller.state.settingsNetwork).toBeNull();
    controller.stop();
  });

  it('close on Escape, the members and the settings dialog alike', async () => {
    const { controller } = await drawPage('tutorial', '?tutorial=1&page=communications');
    for (const opener of [`Command · 2 ${en('network_members')}`, `${en('settings')} · Command`]) {
      fireEvent.click(screen.getByRole('button', { name: opener }));
      expect(screen.getByRole('dialog', { name: 'Command' })).toBeTruthy();
      act(() => {
        fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
      });
      expect(screen.queryByRole('dialog')).toBeNull();
    }
    controller.stop();
  });

  it('close when their network disappears or its members get locked', async () => {
    const { bridge, controller } = await drawPage('tutorial', '?tutorial=1&page=communications');
    const command = controller.state.networks.find((network) => network.id === 'tutorial-command')!;
    act(() => controller.setView({ membersNetwork: command.id, settingsNetwork: command.id }));
    expect(screen.getAllByRole('dialog')).toHaveLength(2);
    act(() => bridge.emit('networks-updated', [{ ...command, locked: true }]));
    expect(screen.getAllByRole('dialog').map((dialog) => dialog.getAttribute('aria-labelledby'))).toEqual(['network-title']);
    act(() => bridge.emit('networks-updated', []));
    expect(screen.queryByRole('dialog')).toBeNull();
    controller.stop();
  });

  it('joins from the table: the command, a synchronisation, the lists again', async () => {
    const { bridge, controller } = await drawPage('tutorial', '?tutorial=1&page=communications');
    bridge.calls.length = 0;
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: en('join') }));
    });
    await settleDom();
    expect(bridge.argsOf('api POST /commands')).toEqual([
      { path: '/api/v1/commands', method: 'POST', body: { organization_id: 'tutorial-org', command: { type: 'network_join', network_id: 'tutorial-support' } } },
    ]);
    expect(bridge.log((key) => key === 'synchronize' || key.startsWith('api GET /me/networks'))).toEqual(['synchronize', 'api GET /me/networks']);
    controller.stop();
  });
});

describe('the events page', { timeout: 20_000 }, () => {
  it('shows the chosen event, its standing and its networks', async () => {
    const { controller } = await drawPage('tutorial', '?tutorial=1&page=operation');
    const card = document.querySelector('.operation-card') as HTMLElement;
    expect(card.className).toBe('operation-card selected');
    expect(card.querySelector('.operation-card-select small')?.textContent).toBe(
      `${en('active')} · ${en('open')} · ${en('approved')}`,
    );
    expect(within(card).getByRole('button', { name: `${en('leave_operation')} · Training Alpha` })).toBeTruthy();
    const table = document.querySelectorAll('.network-list-panel .network-table');
    expect(table).toHaveLength(1);
    expect([...table[0]!.querySelectorAll('th')].map((th) => th.textContent)).not.toContain(en('partner'));
    controller.stop();
  });

  it('disables a managed event whose request is pending', async () => {
    const { controller } = await drawPage('tutorial', '?tutorial=1&page=operation', (bridge) =>
      bridge.on('api GET /me/operations', [
        { id: 'ev', organization_id: 'tutorial-org', name: 'Drill', state: 'ACTIVE', access_policy: 'MANAGED', participant_state: 'REQUESTED' },
      ]),
    );
    const select = document.querySelector('.operation-card-select') as HTMLButtonElement;
    expect(select.disabled).toBe(true);
    expect(select.querySelector('small')?.textContent).toBe(`${en('active')} · ${en('managed')} · ${en('requested')}`);
    expect(document.querySelector('.operation-leave')).toBeNull();
    controller.stop();
  });

  it('shows a lock only on an event that is not open to join', async () => {
    const event = (id: string, access_policy: string, state = 'ACTIVE') => ({
      id, organization_id: 'tutorial-org', name: id, state, access_policy, participant_state: null,
    });
    const { controller } = await drawPage('tutorial', '?tutorial=1&page=operation', (bridge) =>
      bridge.on('api GET /me/operations', [event('open', 'OPEN'), event('managed', 'MANAGED'), event('planned', 'OPEN', 'PLANNED')]),
    );
    const icons = [...document.querySelectorAll('.operation-card-select svg')].map((icon) =>
      [...icon.classList].find((name) => name !== 'lucide'),
    );
    expect(icons).toEqual(['lucide-log-in', 'lucide-lock', 'lucide-lock']);
    controller.stop();
  });
});
