// The catalogs of the tutorial chunk and the choice between them.
import { enCatalog } from './en';
import { frCatalog } from './fr';
import type { TourCatalog } from './types';

export { enCatalog, frCatalog };
export type * from './types';

// French for exactly "fr", English for every other value: the reverse of the
// main text tables' rule.
export function catalogFor(language: string): TourCatalog {
  return language === 'fr' ? frCatalog : enCatalog;
}
