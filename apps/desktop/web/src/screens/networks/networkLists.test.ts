import { describe, expect, it } from 'vitest';
import { translator } from '../../i18n/table';
import { memberCount, networkCount } from './networkLists';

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
