import { Mic } from 'lucide-react';
import type { KeyboardEvent, PointerEvent } from 'react';
import { activeNetwork, bindingLabel, pushToTalkEnabled } from '../../controller/derived';
import { useClientController, useControllerState, useTranslate } from '../useController';

const KEYS = new Set([' ', 'Enter']);

// The on-screen push-to-talk. Presses and releases go out at once, in input
// order, without waiting for the previous reply; in toggle mode the native
// side ignores the releases.
export function PushToTalkButton() {
  const controller = useClientController();
  const t = useTranslate();
  const { transmitting, mode, bindings, network, enabled } = useControllerState((state) => ({
    transmitting: state.transmitting,
    mode: state.preferences.mode,
    bindings: state.preferences.bindings,
    network: activeNetwork(state),
    enabled: pushToTalkEnabled(state),
  }));
  const label = transmitting
    ? t('transmitting')
    : network?.tx === true
      ? t(mode === 'HOLD' ? 'hold_to_talk' : 'toggle_to_talk')
      : t('receive_only');
  const send = (pressed: boolean) => void controller.pushToTalk(pressed);
  const pressed = (event: PointerEvent<HTMLButtonElement>) => {
    // The release is seen even when the pointer has left the button. A
    // pointer the browser does not track cannot be captured; the press still counts.
    try {
      event.currentTarget.setPointerCapture?.(event.pointerId);
    } catch {
      // Released where the button sees it, or on blur.
    }
    send(true);
  };
  const keyDown = (event: KeyboardEvent) => {
    if (!KEYS.has(event.key)) return;
    event.preventDefault();
    if (!event.repeat) send(true);
  };
  const keyUp = (event: KeyboardEvent) => {
    if (!KEYS.has(event.key)) return;
    event.preventDefault();
    send(false);
  };
  return (
    <button
      type="button"
      className={transmitting ? 'ptt-compact transmitting' : 'ptt-compact'}
      data-tour="ptt"
      disabled={!enabled}
      onPointerDown={pressed}
      onPointerUp={() => send(false)}
      onPointerCancel={() => send(false)}
      onKeyDown={keyDown}
      onKeyUp={keyUp}
      onBlur={() => send(false)}
    >
      <Mic size={18} />
      <span>{label}</span>
      <small>{bindingLabel(bindings, 'common', 0, t)}</small>
    </button>
  );
}
