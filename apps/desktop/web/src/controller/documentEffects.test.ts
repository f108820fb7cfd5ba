import { describe, expect, it } from 'vitest';
import { applyBranding, applyLook, bodyClass, brandColours } from './documentEffects';

describe('document effects', () => {
  it.each([
    { look: { highContrast: false, reducedMotion: false, compact: false, overlay: false }, classes: '   ' },
    { look: { highContrast: true, reducedMotion: false, compact: true, overlay: false }, classes: 'high-contrast  compact ' },
    { look: { highContrast: false, reducedMotion: true, compact: false, overlay: true }, classes: ' reduced-motion  overlay-body' },
  ])('body classes "$classes"', ({ look, classes }) => {
    expect(bodyClass({ language: 'en', ...look })).toBe(classes);
  });

  it.each([
    { name: 'no branding', branding: undefined, gold: '#f0c978', panel: '#111315', raised: '#1a1b1d' },
    { name: 'branding switched off', branding: { client_enabled: false, accent: '#123456' }, gold: '#f0c978', panel: '#111315', raised: '#1a1b1d' },
    { name: 'branding on', branding: { client_enabled: true, accent: '#ABCdef', panel: '#010203' }, gold: '#ABCdef', panel: '#010203', raised: '#010203' },
    { name: 'a value that is no colour', branding: { client_enabled: true, accent: 'red; x: y', panel: '#0102' }, gold: '#f0c978', panel: '#111315', raised: '#1a1b1d' },
  ])('colours with $name', ({ branding, gold, panel, raised }) => {
    const colours = brandColours({ id: 'o', name: 'O', service_available: true, client_access: true, branding });
    expect([colours['--gold'], colours['--panel'], colours['--panel-raised'], colours['--bg']]).toEqual([gold, panel, raised, '#080a0b']);
  });

  it('sets the language, classes and colours on the document', () => {
    applyLook(document, { language: 'fr', highContrast: true, reducedMotion: false, compact: false, overlay: false });
    applyBranding(document, { id: 'o', name: 'O', service_available: true, client_access: true, branding: { client_enabled: true, background: '#222222' } });
    expect(document.documentElement.lang).toBe('fr');
    expect(document.body.className).toBe('high-contrast   ');
    expect(document.documentElement.style.getPropertyValue('--bg')).toBe('#222222');
    expect(document.documentElement.style.getPropertyValue('--gold-soft')).toBe('#bd8b3d');
  });
});
