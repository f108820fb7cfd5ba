// What the controller's state does to the document: its language, the body's
// display classes and the organisation's colours.
import type { Organization } from '../bridge/records';

const FALLBACK_COLOURS = {
  '--gold': '#f0c978',
  '--gold-soft': '#bd8b3d',
  '--bg': '#080a0b',
  '--panel': '#111315',
  '--panel-raised': '#1a1b1d',
} as const;

type Colour = keyof typeof FALLBACK_COLOURS;

const HEX_COLOUR = /^#[0-9a-fA-F]{6}$/;

export type DocumentLook = {
  language: string;
  highContrast: boolean;
  reducedMotion: boolean;
  compact: boolean;
  overlay: boolean;
};

// An absent class leaves an empty place, so the list always has four places.
export function bodyClass(look: DocumentLook): string {
  return [
    look.highContrast ? 'high-contrast' : '',
    look.reducedMotion ? 'reduced-motion' : '',
    look.compact ? 'compact' : '',
    look.overlay ? 'overlay-body' : '',
  ].join(' ');
}

export function brandColours(organization: Organization | null): Record<Colour, string> {
  const branding = organization?.branding;
  const colours: Record<Colour, string> = { ...FALLBACK_COLOURS };
  if (!branding || branding.client_enabled !== true) return colours;
  const pick = (value: unknown, fallback: string) =>
    typeof value === 'string' && HEX_COLOUR.test(value) ? value : fallback;
  colours['--gold'] = pick(branding.accent, FALLBACK_COLOURS['--gold']);
  colours['--gold-soft'] = pick(branding.accent, FALLBACK_COLOURS['--gold-soft']);
  colours['--bg'] = pick(branding.background, FALLBACK_COLOURS['--bg']);
  colours['--panel'] = pick(branding.panel, FALLBACK_COLOURS['--panel']);
  colours['--panel-raised'] = pick(branding.panel, FALLBACK_COLOURS['--panel-raised']);
  return colours;
}

export function applyLook(document: Document, look: DocumentLook): void {
  if (document.documentElement.lang !== look.language) document.documentElement.lang = look.language;
  const classes = bodyClass(look);
  if (document.body && document.body.className !== classes) document.body.className = classes;
}

export function applyBranding(document: Document, organization: Organization | null): void {
  const style = document.documentElement.style;
  for (const [property, value] of Object.entries(brandColours(organization))) style.setProperty(property, value);
}
