// Merging a captured key combination into the push-to-talk bindings.
import type { Binding, Preferences } from '../bridge/preferences';
import type { CapturedBinding } from '../bridge/records';
import type { ControllerCore } from './core';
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

// Capturing a key combination for an action's slot: the native side reports
// the next key press with "binding-captured".
export class BindingCaptureFlow {
  private pending: { action: string; slot: BindingSlot } | null = null;

  constructor(private readonly core: ControllerCore) {}

  start = async (action: string, slot: BindingSlot): Promise<void> => {
    this.pending = { action, slot };
    this.core.set({ bindingCapture: { action, slot } });
    try {
      await this.core.bridge.callNative('capture_binding', { enabled: true });
    } catch (error) {
      // Refused (no readable input device): no key will come, so no dialog waits for one.
      this.pending = null;
      this.core.set({ bindingCapture: null });
      throw error;
    }
  };

  cancel = async (): Promise<void> => {
    this.pending = null;
    this.core.set({ bindingCapture: null });
    await this.core.bridge.callNative('capture_binding', { enabled: false });
  };

  // A capture nobody waits for is ignored.
  captured(payload: CapturedBinding): void {
    const { core, pending } = this;
    if (!pending) return;
    const binding: Binding = { ...payload, modifiers: payload.modifiers ?? [], action: pending.action };
    const record: Preferences = {
      ...core.state.preferences,
      bindings: mergeBinding(core.state.preferences.bindings, binding, pending.slot),
    };
    this.pending = null;
    core.set({ preferences: record, bindingCapture: null });
    core.sendPreferences(record).catch(core.reportError);
  }
}

// The binding at `slot` among the action's bindings, in stored order, taken
// out; the list as it was when that slot is empty.
export function removeBinding(bindings: readonly Binding[], action: string, slot: BindingSlot): Binding[] {
  const target = bindings.filter((binding) => binding.action === action)[slot];
  return target ? bindings.filter((binding) => binding !== target) : [...bindings];
}
