import { describe, expect, it } from 'vitest';
import type { TrackProgress, TutorialProgress } from '../bridge/records';
import { mergeProgress, offerCandidates } from './tutorialProgress';
import { TOUR_ROUTES } from './tourRoutes';

const ALL = Object.keys(TOUR_ROUTES);
const WITHOUT_RADIO = ALL.filter((c) => c !== 'radio');

describe('offer candidates', () => {
  it.each<[string, string, string, TrackProgress | null, string[], string[], string[]]>([
    ['first visit of communications', 'communications', 'audio', null, ALL, [], ['welcome', 'networks', 'ptt', 'mix']],
    ['settings on its audio tab', 'settings', 'audio', null, ALL, [], ['audio']],
    ['settings on the overlay tab', 'settings', 'overlay', null, ALL, [], ['overlay']],
    ['settings on the updates tab', 'settings', 'updates', null, ALL, [], []],
    ['radio without the capability', 'radio', 'audio', null, WITHOUT_RADIO, [], []],
    ['radio with it', 'radio', 'audio', null, ALL, [], ['radio']],
    [
      'done and skipped chapters left out',
      'communications',
      'audio',
      { chapters: { welcome: { status: 'completed' }, ptt: { status: 'skipped' }, mix: { status: 'started' } } },
      ALL,
      [],
      ['networks', 'mix'],
    ],
    ['a completed track offers nothing', 'communications', 'audio', { completed: true }, ALL, [], []],
    ['chapters offered once', 'communications', 'audio', null, ALL, ['welcome', 'networks', 'ptt', 'mix'], []],
    ['the rest still offered', 'communications', 'audio', null, ALL, ['welcome'], ['networks', 'ptt', 'mix']],
  ])('%s', (_name, page, settingsTab, progress, available, offered, expected) => {
    expect(offerCandidates({ available, page, settingsTab, progress, offered: (c) => offered.includes(c) })).toEqual(expected);
  });
});

describe('progress merge', () => {
  it.each<[string, TutorialProgress, TutorialProgress, TutorialProgress]>([
    ['into nothing', {}, { client: { chapters: { a: { status: 'completed' } } } }, { client: { chapters: { a: { status: 'completed' } } } }],
    [
      'chapters key by key, the reply winning',
      { client: { chapters: { a: { status: 'skipped' }, b: { status: 'skipped' } } } },
      { client: { chapters: { a: { status: 'completed' } } } },
      { client: { chapters: { a: { status: 'completed' }, b: { status: 'skipped' } } } },
    ],
    [
      'client fields kept unless replied',
      { client: { completed: false, position: 4, chapters: {} } },
      { client: { completed: true } },
      { client: { completed: true, position: 4, chapters: {} } },
    ],
    ['other tracks replaced whole', { dashboard: { position: 1, x: 1 } }, { dashboard: { position: 2 } }, { dashboard: { position: 2 } }],
    ['an empty reply changes nothing', { client: { completed: true } }, {}, { client: { completed: true } }],
  ])('%s', (_name, held, reply, expected) => {
    expect(mergeProgress(held, reply)).toEqual(expected);
  });
});
