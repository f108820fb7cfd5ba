import { describe, expect, it } from 'vitest';
import { translator } from '../../i18n/table';
import type { NetworkRecord } from '../../bridge/records';
import { communicationsList, joinedGroups, memberCount, networkCount } from './networkLists';

describe('counts with their noun', () => {
  it.each([
    { language: 'en', count: 0, members: '0 Network members', networks: '0 Networks' },
    { language: 'en', count: 1, members: '1 Network member', networks: '1 Network' },
    { language: 'en', count: 3, members: '3 Network members', networks: '3 Networks' },
    { language: 'fr', count: 1, members: '1 Membre du réseau', networks: '1 Réseau' },
    { language: 'fr', count: 2, members: '2 Membres du réseau', networks: '2 Réseaux' },
  ])('$count in $language', ({ language, count, members, networks }) => {
    const t = translator(language);
    expect([memberCount(count, t), networkCount(count, t)]).toEqual([members, networks]);
  });
});

describe('an invitation space’s networks, which carry no scope', () => {
  it('are its general networks, listed on the default tab and in the general group', () => {
    const space = [{ id: 'g1', name: 'Guests', joined: true, rx: true, tx: true } as unknown as NetworkRecord];
    expect(communicationsList(space, 'GENERAL').map((network) => network.id)).toEqual(['g1']);
    expect(communicationsList(space, 'COLLABORATIVE')).toEqual([]);
    const groups = joinedGroups(space, [], translator('en'));
    expect(groups.map((group) => [group.key, group.items.map((network) => network.id)])).toEqual([['GENERAL', ['g1']]]);
  });
});
