import { Keyboard, Plus, X } from 'lucide-react';
import { bindingDeviceLabel } from '../../controller/derived';
import type { BindingSlot } from '../../controller/state';
import { useController } from '../useController';

const SLOTS: readonly BindingSlot[] = [0, 1];

export const slotCaption = (slot: BindingSlot) => (slot === 0 ? 'primary_binding' : 'secondary_binding');

// The primary and secondary binding of one action, each captured or removed
// on its own.
export function BindingRows({ action }: { action: string }) {
  const { controller, state, t } = useController();
  const { bindings } = state.preferences;
  const held = bindings.filter((binding) => binding.action === action);
  const capture = state.bindingCapture;
  return (
    <div className="binding-pair">
      {SLOTS.map((slot) => {
        const capturing = capture?.action === action && capture.slot === slot;
        const caption = t(slotCaption(slot));
        return (
          <div className="binding-slot" key={slot} data-slot={slot}>
            <small className="muted">{caption}</small>
            <div className="binding-control">
              <button
                type="button"
                className="row between"
                disabled={slot === 1 && held.length === 0}
                onClick={() => void controller.runBusy(() => controller.startBindingCapture(action, slot))}
              >
                <Keyboard size={16} />
                <span>{capturing ? t('press_button') : bindingDeviceLabel(bindings, action, slot, t)}</span>
                <Plus size={16} />
              </button>
              {held[slot] && (
                <button
                  type="button"
                  className="icon-button danger"
                  title={t('remove_binding')}
                  aria-label={`${t('remove_binding')} · ${caption}`}
                  onClick={() => void controller.removeBinding(action, slot)}
                >
                  <X size={16} />
                </button>
              )}
            </div>
          </div>
        );
      })}
    </div>
  );
}
