// The help centre: the tutorial's chapters as articles, with a search. Built
// as plain elements in a given container. Runs on the page's main thread.
import type { TrackProgress } from '../../bridge/records';
import { chapterDone } from '../../controller/derived';
import type { TourCatalog } from './catalog/types';
import { button, element } from './dom';
import { searchChapters } from './search';

export type HelpCentreOptions = {
  catalog: TourCatalog;
  language: string;
  track: string;
  chapters: readonly string[];
  progress: TrackProgress | null | undefined;
  close: () => void;
  openChapter: (chapter: string) => void;
  changeLanguage?: () => void;
};

// Builds the centre in `container`; the returned operation empties it.
export function HelpCentre(container: HTMLElement, options: HelpCentreOptions): () => void {
  const { catalog, language, progress } = options;
  const ui = catalog.ui;
  const doc = container.ownerDocument;
  const available = new Set(options.chapters);
  const articles = (catalog.tracks[options.track]?.chapters ?? []).filter((chapter) => available.has(chapter.id));

  const section = element(doc, 'section', { class: 'learning-center' });
  const header = element(doc, 'header', { class: 'learning-header' });
  const heading = element(doc, 'h1', { tabindex: '-1' }, ui.help);
  const actions = element(doc, 'div', { class: 'learning-actions' });
  if (options.changeLanguage) {
    const change = options.changeLanguage;
    const languageButton = button(doc, language === 'fr' ? 'English' : 'Français');
    languageButton.addEventListener('click', () => change());
    actions.append(languageButton);
  }
  const closeButton = button(doc, ui.close);
  closeButton.addEventListener('click', () => options.close());
  actions.append(closeButton);
  header.append(heading, actions);

  const intro = element(doc, 'p', {}, ui.intro);
  const label = element(doc, 'label', {}, ui.search);
  const field = element(doc, 'input', { type: 'search' });
  label.append(field);
  const list = element(doc, 'div', { class: 'learning-articles' });

  const draw = () => {
    const shown = searchChapters(articles, field.value, language);
    list.replaceChildren();
    if (shown.length === 0) list.append(element(doc, 'p', {}, ui.empty));
    for (const chapter of shown) {
      const article = button(doc, '', { class: 'learning-article', 'data-chapter': chapter.id });
      article.append(element(doc, 'strong', {}, chapter.title), element(doc, 'span', {}, chapter.summary));
      if (chapterDone(progress, chapter.id)) {
        const skipped = progress?.chapters?.[chapter.id]?.status === 'skipped';
        article.append(element(doc, 'small', {}, skipped ? ui.skipped : ui.completed));
      }
      article.addEventListener('click', () => options.openChapter(chapter.id));
      list.append(article);
    }
  };
  field.addEventListener('input', draw);
  draw();

  section.append(header, intro, label, list);
  container.append(section);
  heading.focus();
  return () => container.replaceChildren();
}
