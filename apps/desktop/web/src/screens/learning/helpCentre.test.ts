import { afterEach, describe, expect, it, vi } from 'vitest';
import { TOUR_ROUTES } from '../../controller/tourRoutes';
import { enCatalog, frCatalog } from './catalog';
import { tutorialFrameUrl } from './frameUrl';
import { HelpCentre, type HelpCentreOptions } from './helpCentre';
import { gateDocument, leavingTo } from './interactionGate';

const ALL = Object.keys(TOUR_ROUTES);

function open(options: Partial<HelpCentreOptions> = {}) {
  const container = document.body.appendChild(document.createElement('div'));
  const calls = { close: vi.fn(), openChapter: vi.fn(), changeLanguage: vi.fn() };
  const stop = HelpCentre(container, {
    catalog: enCatalog,
    language: 'en',
    track: 'client',
    chapters: ALL,
    progress: null,
    ...calls,
    ...options,
  });
  const articles = () =>
    Array.from(container.querySelectorAll('.learning-article')).map((a) => [
      a.getAttribute('data-chapter'),
      a.querySelector('small')?.textContent ?? null,
    ]);
  const search = (text: string) => {
    const field = container.querySelector('input') as HTMLInputElement;
    field.value = text;
    field.dispatchEvent(new Event('input'));
  };
  return { container, calls, stop, articles, search };
}

afterEach(() => document.body.replaceChildren());

describe('help centre', () => {
  it('lists the available chapters in catalog order with their marks, focused on its heading', () => {
    const { container, articles } = open({
      chapters: ['bindings', 'welcome', 'audio', 'ptt'],
      progress: { chapters: { audio: { status: 'skipped' }, ptt: { status: 'completed' }, radio: { status: 'completed' } } },
    });
    expect(articles()).toEqual([
      ['welcome', null],
      ['audio', 'Skipped · replay available'],
      ['ptt', 'Completed · replay available'],
      ['bindings', null],
    ]);
    expect(document.activeElement).toBe(container.querySelector('.learning-header h1'));
    expect(container.querySelector('.learning-center label')?.textContent).toBe('Search the documentation');
  });

  it('marks every chapter completed when the track is', () => {
    const { articles } = open({ progress: { completed: true } });
    expect(articles().map(([, mark]) => mark)).toEqual(ALL.map(() => 'Completed · replay available'));
  });

  it('searches without accents or case, shows the empty line, and opens a chapter', () => {
    const { container, calls, articles, search } = open({ catalog: frCatalog, language: 'fr' });
    search('  PARAMETRES ');
    expect(articles().map(([id]) => id)).toEqual(['audio', 'ptt', 'overlay', 'diagnostics', 'bindings']);
    search('zzz');
    expect(articles()).toEqual([]);
    expect(container.querySelector('.learning-articles p')?.textContent).toBe('Aucun article correspondant. Essayez un autre mot.');
    search('');
    (container.querySelector('[data-chapter="mix"]') as HTMLElement).click();
    expect(calls.openChapter).toHaveBeenCalledWith('mix');
  });

  it('offers the other language and the way back, and empties its container when stopped', () => {
    const { container, calls, stop } = open({ catalog: frCatalog, language: 'fr' });
    const buttons = Array.from(container.querySelectorAll('.learning-actions button')) as HTMLElement[];
    expect(buttons.map((b) => b.textContent)).toEqual(['English', 'Revenir à Zorvel']);
    buttons[0]!.click();
    buttons[1]!.click();
    expect([calls.changeLanguage.mock.calls.length, calls.close.mock.calls.length]).toEqual([1, 1]);
    stop();
    expect(container.childElementCount).toBe(0);
  });

  it('sets texts as text, never as markup', () => {
    const catalog = structuredClone(enCatalog);
    catalog.tracks.client!.chapters[0]!.title = '<img src=x onerror=alert(1)>';
    const { container } = open({ catalog });
    expect(container.querySelector('img')).toBeNull();
    expect(container.querySelector('.learning-article strong')?.textContent).toBe('<img src=x onerror=alert(1)>');
  });
});

describe('leaving the tutorial from the frame', () => {
  const settingsAudio = TOUR_ROUTES.audio!;
  const communications = TOUR_ROUTES.welcome!;
  it.each([
    ['nav-settings', settingsAudio, null],
    ['nav-radio', settingsAudio, { page: 'radio' }],
    ['tab-audio', settingsAudio, null],
    ['tab-overlay', settingsAudio, { page: 'settings', tab: 'overlay' }],
    ['tab-audio', communications, { page: 'settings', tab: 'audio' }],
    ['nav-communications', communications, null],
    ['ptt', communications, null],
  ])('%s from %j', (value, route, expected) => {
    expect(leavingTo(value, route)).toEqual(expected);
  });

  it('stops a leaving click before the frame sees it and lets the chapter own clicks through', () => {
    const navigate = vi.fn();
    const seen = vi.fn();
    document.body.innerHTML =
      '<nav><button data-tour="nav-radio"><span>Radio</span></button><button data-tour="nav-communications">C</button></nav>';
    document.body.addEventListener('click', seen);
    const undo = gateDocument(document, communications, navigate);
    (document.querySelector('span') as HTMLElement).click();
    (document.querySelector('[data-tour="nav-communications"]') as HTMLElement).click();
    expect(navigate.mock.calls).toEqual([['radio', undefined]]);
    expect(seen).toHaveBeenCalledTimes(1);
    undo();
    (document.querySelector('span') as HTMLElement).click();
    expect(navigate).toHaveBeenCalledTimes(1);
  });
});

describe('tutorial frame address', () => {
  it.each([
    [{ page: 'communications', language: 'fr', organizationNumber: 417, radio: false }, 'https://app.test/index.html?tutorial=1&page=communications&tab=audio&lang=fr&organization=Tutorial_Org-417&radio=0#top'],
    [{ page: 'settings', tab: 'overlay', language: 'en', organizationNumber: 100, radio: true }, 'https://app.test/index.html?tutorial=1&page=settings&tab=overlay&lang=en&organization=Tutorial_Org-100&radio=1#top'],
    [{ page: 'communications', language: 'en', organizationNumber: 100, radio: true, userName: 'Zoé & Bo' }, 'https://app.test/index.html?tutorial=1&page=communications&tab=audio&lang=en&organization=Tutorial_Org-100&radio=1&user=Zo%C3%A9+%26+Bo#top'],
  ])('%j', (address, expected) => {
    expect(tutorialFrameUrl('https://app.test/index.html?overlay=1&x=2#top', address)).toBe(expected);
  });
});
