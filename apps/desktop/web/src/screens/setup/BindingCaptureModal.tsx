import { Keyboard } from 'lucide-react';
import { useEffect, useRef } from 'react';
import { useController } from '../useController';

const FIXED_ACTIONS = new Map<string, string>([
  ['common', 'common_ptt'],
  ['next', 'next'],
  ['previous', 'previous'],
]);

// Shown over every page of the shell while a key combination is awaited.
export function BindingCaptureModal() {
  const { controller, state, t } = useController();
  const cancel = useRef<HTMLButtonElement>(null);
  useEffect(() => cancel.current?.focus(), []);
  const capture = state.bindingCapture;
  if (!capture) return null;
  // The fixed actions by their captions on the controls tab; a network's
  // binding key as it stands, even when it spells a text key.
  const caption = FIXED_ACTIONS.get(capture.action);
  const action = caption ? t(caption) : capture.action;
  return (
    <div className="modal-backdrop">
      <section className="modal panel" role="dialog" aria-modal="true" aria-labelledby="binding-title">
        <Keyboard className="gold" size={40} />
        <h2 id="binding-title">{t('press_button')}</h2>
        <p className="muted">{`${action} · ${t(capture.slot === 0 ? 'primary_binding' : 'secondary_binding')}`}</p>
        <p className="muted">{t('shortcut_combination_help')}</p>
        <button type="button" ref={cancel} onClick={() => void controller.cancelBindingCapture().catch(() => {})}>
          {t('cancel')}
        </button>
      </section>
    </div>
  );
}
