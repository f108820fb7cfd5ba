// The help centre's search: accents stripped, case folded for the language.
import type { Chapter } from './catalog/types';

export function normalise(text: string, locale: string): string {
  return text.trim().normalize('NFD').replace(/\p{M}/gu, '').toLocaleLowerCase(locale);
}

export function chapterText(chapter: Chapter): string {
  return [chapter.title, chapter.summary, chapter.where, ...chapter.steps, ...chapter.tips].join(' ');
}

// The chapters listed for the field's text, in their given order.
export function searchChapters(chapters: readonly Chapter[], query: string, locale: string): Chapter[] {
  const wanted = normalise(query, locale);
  if (wanted === '') return [...chapters];
  return chapters.filter((chapter) => normalise(chapterText(chapter), locale).includes(wanted));
}
