// @vitest-environment node
// Every class the markup uses is styled, and every class a style sheet
// styles is used: a class renamed on one side only fails here.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { markupClasses, styledClasses } from './styleClasses';

const SRC = fileURLToPath(new URL('../src', import.meta.url));

// Classes that come from data rather than from a class expression, with the
// file whose text holds them.
const FROM_DATA: Record<string, string> = {
  'high-contrast': 'controller/documentEffects.ts',
  'reduced-motion': 'controller/documentEffects.ts',
  compact: 'controller/documentEffects.ts',
  'overlay-body': 'controller/documentEffects.ts',
  northwest: 'screens/overlay-hud/OverlayHud.tsx',
  northeast: 'screens/overlay-hud/OverlayHud.tsx',
  southwest: 'screens/overlay-hud/OverlayHud.tsx',
  southeast: 'screens/overlay-hud/OverlayHud.tsx',
};

// Classes that only mark an element for scripts and tests, with no look of
// their own.
const HOOKS = new Set(['network-members-button']);

// A screen's sheet may come before its markup; its classes count as used
// only while its folder holds no markup at all.
const AHEAD: string[] = [];

describe('class names', () => {
  const { used, prefixes } = markupClasses(SRC);
  const styled = styledClasses(SRC);

  it('finds what it reads for', () => {
    // The reader must see through conditions, templates and builders.
    for (const name of ['panel', 'selected', 'locked-network', 'learning-article', 'lit', 'desktop-frame']) {
      expect(used.has(name), name).toBe(true);
    }
    expect(prefixes.has('quality-')).toBe(true);
    for (const [name, file] of Object.entries(FROM_DATA)) {
      expect(readFileSync(`${SRC}/${file}`, 'utf8'), `${name} in ${file}`).toContain(`'${name}'`);
    }
  });

  it('styles every class the markup uses', () => {
    const unstyled = [...used.keys()]
      .filter((name) => !styled.has(name) && !HOOKS.has(name))
      .map((name) => `${name} (${[...used.get(name)!].join(', ')})`);
    expect(unstyled).toEqual([]);
  });

  it('uses every class the style sheets style', () => {
    const markupFiles = new Set([...used.values()].flatMap((files) => [...files]));
    const ahead = AHEAD.filter((folder) => ![...markupFiles].some((file) => file.startsWith(folder)));
    const onlyAhead = (name: string) => [...styled.get(name)!].every((sheet) => ahead.some((f) => sheet.startsWith(f)));
    const unused = [...styled.keys()]
      .filter((name) => !used.has(name) && !(name in FROM_DATA) && ![...prefixes].some((p) => name.startsWith(p)))
      .filter((name) => !onlyAhead(name))
      .map((name) => `${name} (${[...styled.get(name)!].join(', ')})`);
    expect(unused).toEqual([]);
  });
});
