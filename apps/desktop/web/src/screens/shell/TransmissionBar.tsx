import { memo } from 'react';
import { Headphones, LogOut, Mic, MicOff, SlidersHorizontal, VolumeX, X } from 'lucide-react';
import { activeNetwork, meterLevel } from '../../controller/derived';
import { useClientController, useControllerState, useTranslate } from '../useController';
import { PushToTalkButton } from './PushToTalkButton';

// The active transmission network, the on-screen push-to-talk and the
// microphone, sound and network actions, above every page.
export const TransmissionBar = memo(function TransmissionBar() {
  const controller = useClientController();
  const t = useTranslate();
  const { microphoneMuted, deafened, level, network, connected } = useControllerState((state) => {
    const network = activeNetwork(state);
    return {
      microphoneMuted: state.microphoneMuted,
      deafened: state.deafened,
      level: meterLevel(state.captureMeter),
      network,
      connected: network !== null && state.voices[network.id]?.state === 'CONNECTED',
    };
  });
  return (
    <section className="transmission-bar" data-tour="transmission">
      <div className="transmission-network">
        <span className={connected ? 'dot ok' : 'dot'} />
        <span className="transmission-label">
          {`${t('active_transmission_network')} `}
          {network?.ptt_required === true && ` · ${t('ptt_required')}`}
        </span>
        <strong>{network?.name ?? t('choose_network')}</strong>
        <small>{network ? (network.tx === true ? 'RX / TX' : 'RX') : t('no_active_network')}</small>
        {network && (
          <button
            type="button"
            className="clear-tx-target"
            data-tooltip={t('clear_tx_target')}
            aria-label={t('clear_tx_target')}
            onClick={() => void controller.clearTransmitTarget()}
          >
            <X size={15} />
          </button>
        )}
      </div>
      <PushToTalkButton />
      <div className="transmission-actions">
        <button
          type="button"
          className={microphoneMuted ? 'danger' : undefined}
          data-tooltip={t(microphoneMuted ? 'unmute' : 'mute')}
          aria-label={t(microphoneMuted ? 'unmute' : 'mute')}
          aria-pressed={microphoneMuted}
          onClick={() => void controller.toggleMute()}
        >
          {microphoneMuted ? <MicOff size={17} /> : <Mic size={17} />}
        </button>
        <button
          type="button"
          data-tooltip={t(deafened ? 'undeafen' : 'deafen')}
          aria-label={t(deafened ? 'undeafen' : 'deafen')}
          aria-pressed={deafened}
          onClick={() => void controller.toggleDeafen()}
        >
          {deafened ? <VolumeX size={17} /> : <Headphones size={17} />}
        </button>
        <meter className="level-mini" aria-label={t('microphone')} min={0} max={1000} value={level} />
        <button
          type="button"
          data-tooltip={t('network_settings')}
          aria-label={t('network_settings')}
          disabled={!network}
          onClick={() => network && controller.setView({ settingsNetwork: network.id })}
        >
          <SlidersHorizontal size={17} />
        </button>
        <button
          type="button"
          data-tooltip={t('leave')}
          aria-label={t('leave')}
          disabled={!network || network.self_leave !== true}
          onClick={() => network && void controller.setNetworkMembership(network, false)}
        >
          <LogOut size={17} />
        </button>
      </div>
    </section>
  );
});
