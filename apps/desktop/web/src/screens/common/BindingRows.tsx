import { Keyboard, Plus, X } from 'lucide-react';
import { bindingDeviceLabel } from '../../controller/derived';
import type { BindingSlot } from '../../controller/state';
import { useController } from '../useController';
import './bindings.css';

const SLOTS: readonly BindingSlot[] = [0, 1];

// The primary and secondary binding of one action, captured and removed.
export function BindingRows({ action }: { action: string }) {
  const { controller, state, t } = useController();
  const { bindings } = state.preferences;
  const own = bindings.filter((binding) => binding.action === action);
  return (
    <div className="binding-pair">
      {SLOTS.map((slot) => {
        const caption = t(slot === 0 ? 'primary_binding' : 'secondary_binding');
        const capturing = state.bindingCapture?.action === action && state.bindingCapture.slot === slot;
        return (
          <div key={slot} className="binding-slot">
            <small>{caption}</small>
            <div className="binding-control">
              <button
                type="button"
                className="row between"
                disabled={slot === 1 && own.length === 0}
                onClick={() => void controller.startBindingCapture(action, slot).catch(controller.reportError)}
              >
                <Keyboard size={16} />
                <span>{capturing ? t('press_button') : bindingDeviceLabel(bindings, action, slot, t)}</span>
                <Plus size={16} />
              </button>
              {own[slot] && (
                <button
                  type="button"
                  className="icon-button danger"
                  data-tooltip={t('remove_binding')}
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
