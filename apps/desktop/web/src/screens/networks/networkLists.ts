// The network lists the network pages draw, computed from the controller's
// state on every render.
import type { EventRecord, NetworkRecord } from '../../bridge/records';
import type { Translate } from '../../i18n/table';
import type { NetworkTab } from '../../controller/state';

export type JoinedGroup = { key: string; label: string; items: NetworkRecord[] };

// A count with its noun: "1 network member", "3 network members".
export function memberCount(count: number, t: Translate): string {
  return `${count} ${t(count === 1 ? 'network_member' : 'network_members')}`;
}

export function networkCount(count: number, t: Translate): string {
  return `${count} ${t(count === 1 ? 'network' : 'networks')}`;
}

// An invitation space's networks come without a scope: they are its general
// networks.
export function scopeOf(network: NetworkRecord): string {
  return typeof network.scope === 'string' ? network.scope : 'GENERAL';
}

export function communicationsList(networks: readonly NetworkRecord[], tab: NetworkTab): NetworkRecord[] {
  return networks.filter((network) => !network.operation_id && scopeOf(network) === tab);
}

export function eventNetworks(networks: readonly NetworkRecord[], operation: string | null): NetworkRecord[] {
  if (!operation) return [];
  return networks.filter(
    (network) =>
      network.operation_id === operation && (network.scope === 'OPERATION' || network.scope === 'COLLABORATIVE'),
  );
}

// The organisation's own groups first, then one per event in list order; a
// joined network of an event that is not listed is in no group.
export function joinedGroups(
  networks: readonly NetworkRecord[],
  events: readonly EventRecord[],
  t: Translate,
): JoinedGroup[] {
  const joined = networks.filter((network) => network.joined);
  const groups: JoinedGroup[] = [
    {
      key: 'GENERAL',
      label: t('general'),
      items: joined.filter((network) => !network.operation_id && scopeOf(network) === 'GENERAL'),
    },
    {
      key: 'COLLABORATIVE',
      label: t('collaborative'),
      items: joined.filter((network) => !network.operation_id && scopeOf(network) === 'COLLABORATIVE'),
    },
    ...events.map((event) => ({
      key: event.id,
      label: event.name,
      items: joined.filter((network) => network.operation_id === event.id),
    })),
  ];
  return groups.filter((group) => group.items.length > 0);
}

// How one record reads in the network table.
export type RowState = {
  lockedOut: boolean;
  membersOffered: boolean;
  selected: boolean;
  joinOffered: boolean;
  leaveOffered: boolean;
};

export function rowState(network: NetworkRecord, selectedId: string | null): RowState {
  const lockedOut = !network.joined && !network.joinable;
  return {
    lockedOut,
    membersOffered: !lockedOut && !network.locked,
    selected: network.id === selectedId,
    joinOffered: !network.joined && network.joinable === true,
    leaveOffered: network.joined && network.self_leave === true,
  };
}

// A key the records should always carry; a record without it shows "—".
export function lowerText(t: Translate, value: unknown): string {
  return typeof value === 'string' && value !== '' ? t(value.toLowerCase()) : '—';
}
