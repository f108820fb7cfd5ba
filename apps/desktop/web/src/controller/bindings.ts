// Merging a captured key combination into the push-to-talk bindings.
import type { Binding } from '../bridge/preferences';
import type { BindingSlot } from './state';

function sameCombination(a: Binding, b: Binding): boolean {
  if (typeof a.shortcut === 'string' && typeof b.shortcut === 'string') return a.shortcut === b.shortcut;
  const left = Array.isArray(a.modifiers) ? (a.modifiers as unknown[]) : [];
  const right = Array.isArray(b.modifiers) ? (b.modifiers as unknown[]) : [];
  return (
    a.device === b.device &&
    a.code === b.code &&
    left.length === right.length &&
    left.every((modifier, i) => modifier === right[i])
  );
}

// A combination belongs to one action only; an action keeps at most two
// bindings, the captured one at its slot, empty places closed up; the edited
// action's bindings move to the end of the list.
export function mergeBinding(bindings: readonly Binding[], captured: Binding, slot: BindingSlot): Binding[] {
  const action = captured.action;
  const others = bindings.filter((binding) => binding.action !== action && !sameCombination(binding, captured));
  const slots: (Binding | undefined)[] = bindings.filter((binding) => binding.action === action).slice(0, 2);
  slots[slot] = captured;
  const other = slot === 0 ? 1 : 0;
  const kept = slots[other];
  if (kept && sameCombination(kept, captured)) slots[other] = undefined;
  return [...others, ...slots.filter((binding): binding is Binding => binding !== undefined)];
}
