import { enumText } from '../../i18n/table';
import { useController } from '../useController';

// A strip at the foot of the frame with what the native side last reported:
// the connection, the network being transmitted on and the networks known.
export function LiveStatus() {
  const { state, t } = useController();
  const { controlState, transmitting, networks } = state;
  const transmitted = networks.find((network) => network.id === transmitting)?.name ?? transmitting;
  return (
    <footer className="frame-status" aria-live="polite">
      <span data-status="control">{enumText(t, controlState)}</span>
      <span data-status="transmitting">{transmitted ? `${t('transmitting')} · ${transmitted}` : ''}</span>
      <span data-status="networks">{`${t('networks')} · ${networks.length}`}</span>
    </footer>
  );
}
