import { ArrowLeft } from 'lucide-react';
import { DEFAULT_NETWORK_SETTINGS } from '../../bridge/defaults';
import type { NetworkSettings } from '../../bridge/preferences';
import { BindingRows } from '../common/BindingRows';
import { useEscape } from '../common/useEscape';
import { useController } from '../useController';
import './networks.css';

// Local listening settings of one network and its own push-to-talk binding.
// Every movement saves the whole preferences record.
export function NetworkSettingsModal() {
  const { controller, state, t } = useController();
  const network = state.networks.find((record) => record.id === state.settingsNetwork);
  useEscape(network ? controller.closeNetworkSettings : null);
  if (!network) return null;
  const entry = state.preferences.network_settings[network.binding_key] ?? DEFAULT_NETWORK_SETTINGS;
  const update = (change: Partial<NetworkSettings>) =>
    void controller.runBusy(() => controller.updateNetworkSettings(network.binding_key, change));
  return (
    <div className="modal-backdrop">
      <div className="modal panel stack" role="dialog" aria-modal="true" aria-labelledby="network-title">
        <div className="row between">
          <button
            type="button"
            className="icon-button"
            aria-label={t('back')}
            onClick={() => controller.setView({ settingsNetwork: null })}
          >
            <ArrowLeft size={18} />
          </button>
          <h2 id="network-title">{network.name}</h2>
        </div>
        <label>
          <span>{`${t('volume')} · ${entry.gain.toFixed(2)}×`}</span>
          <input
            type="range"
            min={0}
            max={6}
            step={0.1}
            value={entry.gain}
            onChange={(event) => update({ gain: Number(event.target.value) })}
          />
        </label>
        <p className="muted">{t('network_volume_help')}</p>
        <label>
          <span>{t('pan')}</span>
          <input
            type="range"
            min={-1}
            max={1}
            step={0.1}
            value={entry.pan}
            onChange={(event) => update({ pan: Number(event.target.value) })}
          />
        </label>
        <label className="check">
          <input type="checkbox" checked={entry.muted} onChange={(event) => update({ muted: event.target.checked })} />
          <span>{t('local_mute')}</span>
        </label>
        <span>{t('dedicated_ptt')}</span>
        <BindingRows action={network.binding_key} />
        <p className="muted">{t('remember_binding')}</p>
      </div>
    </div>
  );
}
