import { describe, expect, it } from 'vitest';
import { TOUR_ROUTES } from '../../../controller/tourRoutes';
import { catalogFor, enCatalog, frCatalog } from './index';
import type { Chapter } from './types';

const CLIENT_CHAPTERS = ['welcome', 'audio', 'networks', 'ptt', 'events', 'mix', 'overlay', 'radio', 'diagnostics', 'bindings'];

const shape = (chapter: Chapter) => ({
  id: chapter.id,
  steps: chapter.steps.length,
  tips: chapter.tips.length,
  fields: chapter.demo.fields.map((field) => field.options.length),
});

const texts = (value: unknown): string[] =>
  typeof value === 'string' ? [value] : Object.values(value as object).flatMap(texts);

describe('tour catalogs', () => {
  it('hold the same chapters, steps, tips, fields and options in both languages', () => {
    const en = enCatalog.tracks.client!.chapters;
    const fr = frCatalog.tracks.client!.chapters;
    expect(en.map((c) => c.id)).toEqual(CLIENT_CHAPTERS);
    expect(fr.map(shape)).toEqual(en.map(shape));
    expect(Object.keys(frCatalog.ui)).toEqual(Object.keys(enCatalog.ui));
    expect(Object.keys(frCatalog.tour)).toEqual(Object.keys(enCatalog.tour));
  });

  it('have a step text for every step of the tour routes and a chapter for every route', () => {
    const keys = Object.values(TOUR_ROUTES).flatMap((route) => route.steps.map((step) => step.text));
    for (const catalog of [enCatalog, frCatalog]) {
      for (const key of keys) expect(catalog.tour[key], key).toBeDefined();
      expect(catalog.tracks.client!.chapters.map((c) => c.id)).toEqual(Object.keys(TOUR_ROUTES));
    }
  });

  it('leave no text empty nor padded', () => {
    for (const text of [...texts(enCatalog), ...texts(frCatalog)]) {
      expect(text.length).toBeGreaterThan(0);
      expect(text.trim()).toBe(text);
    }
  });

  // Typographic apostrophes, separators and the ellipsis are part of the texts.
  it.each([
    ['en', (c: typeof enCatalog) => c.tracks.client!.title, 'Discover the client'],
    ['fr', (c: typeof enCatalog) => c.tracks.client!.title, 'Découvrir le client'],
    ['en', (c: typeof enCatalog) => c.tracks.client!.chapters[1]!.steps[0], 'Select your microphone and output device. System default follows your operating system’s selected devices.'],
    ['fr', (c: typeof enCatalog) => c.tracks.client!.chapters[2]!.steps[1], 'RX indique le droit d’écoute ; TX indique le droit d’émission. Une affectation verrouillée peut limiter les commandes d’entrée ou de sortie.'],
    ['en', (c: typeof enCatalog) => c.tracks.client!.chapters[7]!.where, 'Radio · Communications → Station network'],
    ['fr', (c: typeof enCatalog) => c.tracks.client!.chapters[8]!.demo.fields[0]!.options[0]!.label, 'Je n’entends rien'],
    ['fr', (c: typeof enCatalog) => c.tracks.client!.chapters[6]!.demo.fields[0]!.options[2]!.result, 'L’overlay est masqué ; ce choix ne quitte pas à lui seul vos réseaux vocaux.'],
    ['en', (c: typeof enCatalog) => c.tour.bindings!.body, 'Click this tab to locate the common PTT binding, network shortcuts and press/hold behavior.'],
    ['fr', (c: typeof enCatalog) => c.tour.headphones!.body, 'Essayez un autre périphérique de sortie. Les préférences audio de cet exemple restent fictives.'],
    ['en', (c: typeof enCatalog) => c.ui.loading, 'Saving…'],
    ['fr', (c: typeof enCatalog) => c.ui.close, 'Revenir à Zorvel'],
    ['fr', (c: typeof enCatalog) => c.ui.completed, 'Terminé · peut être rejoué'],
  ])('%s text %#', (language, pick, expected) => {
    expect(pick(language === 'fr' ? frCatalog : enCatalog)).toBe(expected);
  });

  it.each([
    ['fr', frCatalog],
    ['en', enCatalog],
    ['de', enCatalog],
    ['', enCatalog],
  ])('language %j reads %s', (language, catalog) => {
    expect(catalogFor(language)).toBe(catalog);
  });
});
