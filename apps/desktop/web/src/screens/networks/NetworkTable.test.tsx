import { cleanup, fireEvent, render, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { NetworkRecord, VoiceEvent } from '../../bridge/records';
import { translator } from '../../i18n/table';
import { tabForKey } from './CommunicationsPage';
import { joinedGroups } from './networkLists';
import { NetworkTable } from './NetworkTable';

afterEach(() => cleanup());

const t = translator('en');

function record(change: Partial<NetworkRecord>): NetworkRecord {
  return {
    id: 'n1',
    organization_id: 'o1',
    operation_id: null,
    name: 'Alpha',
    binding_key: 'alpha',
    scope: 'GENERAL',
    policy: 'OPEN',
    audio_policy: 'DUCK',
    priority: 5,
    joined: false,
    joinable: false,
    locked: false,
    self_leave: false,
    tx: true,
    participant_count: 3,
    ...change,
  };
}

function actions() {
  return { select: vi.fn(), join: vi.fn(), settings: vi.fn(), leave: vi.fn(), members: vi.fn() };
}

// One row drawn alone: its classes, cells and action buttons.
function drawRow(network: NetworkRecord, voice?: VoiceEvent, selectedId: string | null = null) {
  const handlers = actions();
  const view = render(
    <NetworkTable
      networks={[network]}
      selectedId={selectedId}
      voices={voice ? { [network.id]: voice } : {}}
      t={t}
      actions={handlers}
    />,
  );
  const row = view.container.querySelector('tbody tr') as HTMLTableRowElement;
  const cells = [...row.cells].map((cell) => cell.textContent?.trim());
  const buttons = [...row.cells[6]!.querySelectorAll('button')].map(
    (button) => button.getAttribute('aria-label') ?? button.textContent?.trim(),
  );
  const name = row.querySelector('.network-name-button') as HTMLButtonElement;
  return { row, cells, buttons, name, handlers, view };
}

const voice = (state: string): VoiceEvent => ({ network_id: 'n1', state, speakers: [] });

describe('the network table', { timeout: 20_000 }, () => {
  // joined, joinable, locked, self_leave, voice state → the row.
  it.each([
    {
      case: 'neither joined nor joinable: locked out',
      network: { joined: false, joinable: false },
      rowClass: 'locked-network',
      permissions: '—',
      status: 'Not assigned',
      dot: null,
      buttons: [],
      nameDisabled: true,
      lockMark: true,
    },
    {
      case: 'joinable, not joined',
      network: { joinable: true },
      rowClass: '',
      permissions: '—',
      status: 'Available',
      dot: null,
      buttons: ['Alpha · 3 Network members', 'Join'],
      nameDisabled: true,
      lockMark: false,
    },
    {
      case: 'joinable but its members hidden',
      network: { joinable: true, locked: true },
      rowClass: '',
      permissions: '—',
      status: 'Available',
      dot: null,
      buttons: ['Join'],
      nameDisabled: true,
      lockMark: false,
    },
    {
      case: 'joined, no voice state yet',
      network: { joined: true },
      rowClass: '',
      permissions: 'RX / TX',
      status: 'Connected',
      dot: 'dot',
      buttons: ['Alpha · 3 Network members', 'Settings · Alpha'],
      nameDisabled: false,
      lockMark: false,
    },
    {
      case: 'joined, connected, may leave, receive only',
      network: { joined: true, self_leave: true, tx: false },
      voice: 'CONNECTED',
      rowClass: '',
      permissions: 'RX',
      status: 'Connected',
      dot: 'dot ok',
      buttons: ['Alpha · 3 Network members', 'Settings · Alpha', 'Leave · Alpha'],
      nameDisabled: false,
      lockMark: false,
    },
    {
      case: 'joined, reconnecting, members hidden',
      network: { joined: true, locked: true },
      voice: 'RECONNECTING',
      rowClass: '',
      permissions: 'RX / TX',
      status: 'Reconnecting',
      dot: 'dot',
      buttons: ['Settings · Alpha'],
      nameDisabled: false,
      lockMark: false,
    },
    {
      case: 'joined, even when not joinable any more',
      network: { joined: true, joinable: false, self_leave: true },
      voice: 'DISCONNECTED',
      rowClass: '',
      permissions: 'RX / TX',
      status: 'Disconnected',
      dot: 'dot',
      buttons: ['Alpha · 3 Network members', 'Settings · Alpha', 'Leave · Alpha'],
      nameDisabled: false,
      lockMark: false,
    },
  ])('$case', (expected) => {
    const { row, cells, buttons, name } = drawRow(
      record(expected.network),
      expected.voice ? voice(expected.voice) : undefined,
    );
    expect(row.className).toBe(expected.rowClass);
    expect(cells.slice(0, 5)).toEqual(['Alpha', 'Open', expected.permissions, 'Duck', '5']);
    expect(cells[5]).toBe(expected.status);
    expect(row.cells[5]!.querySelector('.dot')?.className ?? null).toBe(expected.dot);
    expect(buttons).toEqual(expected.buttons);
    expect(name.disabled).toBe(expected.nameDisabled);
    expect(row.cells[6]!.querySelector('[aria-label="Not assigned"]') !== null).toBe(expected.lockMark);
  });

  it('selects a joined network by its name or a double click, never a locked-out one', () => {
    const joined = drawRow(record({ joined: true }), undefined, 'n1');
    expect(joined.row.className).toBe('selected ');
    fireEvent.click(joined.name);
    fireEvent.doubleClick(joined.row);
    expect(joined.handlers.select).toHaveBeenCalledTimes(2);
    cleanup();
    const out = drawRow(record({}));
    fireEvent.doubleClick(out.row);
    expect(out.handlers.select).not.toHaveBeenCalled();
  });

  it('runs each action with its record', () => {
    const network = record({ joinable: true });
    const { handlers, view } = drawRow(network);
    fireEvent.click(within(view.container).getByRole('button', { name: 'Join' }));
    fireEvent.click(within(view.container).getByRole('button', { name: 'Alpha · 3 Network members' }));
    expect(handlers.join).toHaveBeenCalledWith(network);
    expect(handlers.members).toHaveBeenCalledWith(network);
  });

  it('shows partners, "—" without them, a radio station line and an empty list', () => {
    const handlers = actions();
    const view = render(
      <NetworkTable
        partners
        networks={[
          record({ id: 'a', scope: 'COLLABORATIVE', partners: [{ name: 'North' }, { name: 'South' }], radio: true }),
          record({ id: 'b', scope: 'COLLABORATIVE', partners: [] }),
        ]}
        selectedId={null}
        voices={{}}
        t={t}
        actions={handlers}
      />,
    );
    const headers = [...view.container.querySelectorAll('th')].map((th) => th.textContent);
    expect(headers).toEqual(['Network', 'Partner', 'Admission', 'Permissions', 'Audio policy', 'Priority', 'Status', 'Actions']);
    const partnerCells = [...view.container.querySelectorAll('tbody tr')].map((row) => row.children[1]?.textContent);
    expect(partnerCells).toEqual(['North, South', '—']);
    expect(view.container.querySelector('.network-name-button small')?.textContent).toBe(t('radio_station'));
    cleanup();
    const empty = render(<NetworkTable networks={[]} selectedId={null} voices={{}} t={t} actions={handlers} />);
    expect(empty.container.querySelector('.empty.network-empty')?.textContent).toBe(t('no_networks'));
    expect(empty.container.querySelector('table')).toBeNull();
  });
});

describe('the communications tabs', { timeout: 20_000 }, () => {
  it.each([
    ['Home', 'COLLABORATIVE', 'GENERAL'],
    ['End', 'GENERAL', 'COLLABORATIVE'],
    ['ArrowRight', 'GENERAL', 'COLLABORATIVE'],
    ['ArrowRight', 'COLLABORATIVE', 'GENERAL'],
    ['ArrowLeft', 'GENERAL', 'COLLABORATIVE'],
    ['Enter', 'GENERAL', null],
  ] as const)('%s on %s goes to %s', (key, from, to) => {
    expect(tabForKey(key, from)).toBe(to);
  });
});

describe('the joined groups', { timeout: 20_000 }, () => {
  it('put the organisation groups first, then one per listed event in list order', () => {
    const networks = [
      record({ id: 'e2', joined: true, operation_id: 'ev2', scope: 'OPERATION' }),
      record({ id: 'g', joined: true }),
      record({ id: 'g-out', joined: false }),
      record({ id: 'e1', joined: true, operation_id: 'ev1', scope: 'COLLABORATIVE' }),
      record({ id: 'stray', joined: true, operation_id: 'unlisted', scope: 'OPERATION' }),
    ];
    const events = ['ev1', 'ev2', 'ev3'].map((id) => ({
      id,
      organization_id: 'o1',
      name: `Event ${id}`,
      state: 'ACTIVE',
      access_policy: 'OPEN',
    }));
    const groups = joinedGroups(networks, events, t).map((group) => [group.label, group.items.map((n) => n.id)]);
    expect(groups).toEqual([
      ['General', ['g']],
      ['Event ev1', ['e1']],
      ['Event ev2', ['e2']],
    ]);
  });
});
