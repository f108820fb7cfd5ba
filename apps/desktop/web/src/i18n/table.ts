// Lookup of the page's texts. Texts are inserted as plain text, never as
// markup.
import { en } from './en';
import { fr } from './fr';

export type TranslationTable = Readonly<Record<string, string>>;

export const TRANSLATIONS: Readonly<{ en: TranslationTable; fr: TranslationTable }> = { en, fr };

// English only for exactly "en"; every other value, "fr" included, is French.
export function tableFor(language: string): TranslationTable {
  return language === 'en' ? en : fr;
}

export function hasText(table: TranslationTable, key: string): boolean {
  return Object.prototype.hasOwnProperty.call(table, key);
}

// A key the table lacks shows as the key itself; there is no fallback to the
// other language.
export function translate(table: TranslationTable, key: string): string {
  return hasText(table, key) ? (table[key] as string) : key;
}

export type Translate = (key: string) => string;

export function translator(language: string): Translate {
  const table = tableFor(language);
  return (key) => translate(table, key);
}

// Enumerated values shown as text use the value lower-cased as the key.
export function enumText(t: Translate, value: string): string {
  return t(value.toLowerCase());
}

// Marks a text key held in data rather than passed to `t` directly, so that
// the check of the tables finds it.
export const textKey = (key: string): string => key;
