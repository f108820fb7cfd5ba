import { describe, expect, it } from 'vitest';
import { popoverPlace, spotlightRect, type Rect } from './placement';
import { normalise, searchChapters } from './search';
import { enCatalog, frCatalog } from './catalog';

const rect = (left: number, top: number, right: number, bottom: number): Rect => ({ left, top, right, bottom });
const FRAME = rect(0, 32, 1000, 732);

describe('spotlight', () => {
  it.each([
    ['grown by 5 and moved by the frame', rect(100, 100, 200, 150), rect(95, 127, 205, 187)],
    ['kept 4 inside the frame', rect(0, 0, 1000, 700), rect(4, 36, 996, 728)],
    ['never of negative size', rect(2000, 900, 2100, 950), rect(1995, 927, 1995, 927)],
  ])('%s', (_name, target, expected) => {
    expect(spotlightRect(target, FRAME)).toEqual(expected);
  });
});

describe('popover', () => {
  const W = 300;
  const H = 200;
  it.each([
    ['right of the spotlight', rect(100, 100, 200, 150), { left: 214, top: 100 }],
    ['left when the right is short', rect(700, 100, 800, 150), { left: 386, top: 100 }],
    ['below when neither side fits', rect(100, 100, 900, 150), { left: 100, top: 164 }],
    ['above when below is short', rect(100, 500, 900, 600), { left: 100, top: 286 }],
    ['in the corner when nothing fits', rect(10, 40, 990, 720), { left: 688, top: 520 }],
    ['kept 8 inside the frame', rect(100, 650, 200, 700), { left: 214, top: 524 }],
  ])('%s', (_name, spot, expected) => {
    expect(popoverPlace(spot, W, H, FRAME)).toEqual(expected);
  });
});

describe('help search', () => {
  it.each([
    ['  Paramètres ', 'fr', 'parametres'],
    ['ÉVÉNEMENT', 'fr', 'evenement'],
    ['Réseaux rejoints', 'en', 'reseaux rejoints'],
  ])('normalises %j', (text, locale, expected) => {
    expect(normalise(text, locale)).toBe(expected);
  });

  const ids = (language: 'en' | 'fr', query: string) =>
    searchChapters((language === 'fr' ? frCatalog : enCatalog).tracks.client!.chapters, query, language).map((c) => c.id);

  it.each([
    ['fr', 'parametres', ['audio', 'ptt', 'overlay', 'diagnostics', 'bindings']],
    ['fr', 'ÉVÉNEMENT', ['welcome', 'networks', 'events', 'diagnostics']],
    ['en', 'MICROPHONE', ['audio', 'ptt', 'mix', 'diagnostics']],
    ['en', '   ', ['welcome', 'audio', 'networks', 'ptt', 'events', 'mix', 'overlay', 'radio', 'diagnostics', 'bindings']],
    ['en', 'nothing like this', []],
  ])('%s %j lists %j', (language, query, expected) => {
    expect(ids(language as 'en' | 'fr', query)).toEqual(expected);
  });
});
