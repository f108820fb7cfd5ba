import { describe, expect, it } from 'vitest';
import type { Binding } from '../bridge/preferences';
import { mergeBinding, removeBinding } from './bindings';

const key = (action: string, code: number, extra: Partial<Binding> = {}): Binding => ({
  action,
  device: 'kbd',
  code,
  modifiers: [],
  shortcut: null,
  ...extra,
});

describe('mergeBinding', () => {
  it.each([
    {
      name: 'a first binding takes the primary place',
      bindings: [],
      captured: key('common', 1),
      slot: 0 as const,
      result: [key('common', 1)],
    },
    {
      name: 'slot 1 of an action with no binding closes up to the primary place',
      bindings: [],
      captured: key('common', 1),
      slot: 1 as const,
      result: [key('common', 1)],
    },
    {
      name: 'a capture that equals another action’s binding removes it there',
      bindings: [key('next', 5), key('previous', 6)],
      captured: key('common', 5),
      slot: 0 as const,
      result: [key('previous', 6), key('common', 5)],
    },
    {
      name: 'a third binding replaces the one at the chosen slot, the action moves to the end',
      bindings: [key('common', 1), key('next', 9), key('common', 2)],
      captured: key('common', 3),
      slot: 0 as const,
      result: [key('next', 9), key('common', 3), key('common', 2)],
    },
    {
      name: 'bindings beyond the second are dropped',
      bindings: [key('common', 1), key('common', 2), key('common', 3)],
      captured: key('common', 4),
      slot: 1 as const,
      result: [key('common', 1), key('common', 4)],
    },
    {
      name: 'the same combination is not kept twice in one action',
      bindings: [key('common', 1), key('common', 2)],
      captured: key('common', 1),
      slot: 1 as const,
      result: [key('common', 1)],
    },
    {
      name: 'equal shortcut texts are one combination whatever the device',
      bindings: [key('next', 1, { shortcut: 'Ctrl+K', device: 'a' })],
      captured: key('common', 2, { shortcut: 'Ctrl+K', device: 'b' }),
      slot: 0 as const,
      result: [key('common', 2, { shortcut: 'Ctrl+K', device: 'b' })],
    },
    {
      name: 'modifiers in another order are another combination',
      bindings: [key('next', 1, { modifiers: [29, 42] })],
      captured: key('common', 1, { modifiers: [42, 29] }),
      slot: 0 as const,
      result: [key('next', 1, { modifiers: [29, 42] }), key('common', 1, { modifiers: [42, 29] })],
    },
  ])('$name', ({ bindings, captured, slot, result }) => {
    expect(mergeBinding(bindings, captured, slot)).toEqual(result);
  });
});

describe('removeBinding', () => {
  it.each([
    { name: 'the primary goes, the secondary becomes primary', slot: 0 as const, result: [key('next', 9), key('common', 2)] },
    { name: 'the secondary goes', slot: 1 as const, result: [key('common', 1), key('next', 9)] },
  ])('$name', ({ slot, result }) => {
    expect(removeBinding([key('common', 1), key('next', 9), key('common', 2)], 'common', slot)).toEqual(result);
  });

  it('leaves the list as it was for an empty slot', () => {
    expect(removeBinding([key('next', 9)], 'common', 0)).toEqual([key('next', 9)]);
  });
});
