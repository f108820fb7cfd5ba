import { Mic } from 'lucide-react';
import type { CSSProperties } from 'react';
import { aboveThreshold, DEFAULT_THRESHOLD_DB, levelPercent } from '../../controller/derived';
import { DevicePanel } from '../common/DevicePanel';
import { useController } from '../useController';

// Devices, voice activation and the capture settings, previewed live and
// written by Save.
export function AudioTab() {
  const { controller, state, t } = useController();
  const { preferences, editedDsp, captureMeter } = state;
  const threshold = editedDsp.voice_activation_threshold_db ?? DEFAULT_THRESHOLD_DB;
  const active = captureMeter.active;
  const style = {
    '--voice-threshold-position': `${levelPercent(threshold)}%`,
    '--voice-input-position': active ? `${levelPercent(captureMeter.dbfs)}%` : '0%',
  } as CSSProperties;
  return (
    <div className="stack">
      <h2>
        <Mic size={20} /> {t('settings_audio')}
      </h2>
      <DevicePanel />
      <label className="check">
        <input
          type="checkbox"
          checked={preferences.voice_activation}
          onChange={(event) => controller.editPreferences({ voice_activation: event.target.checked })}
        />
        <span>{t('voice_activation')}</span>
      </label>
      <p className="muted">{t('voice_activation_help')}</p>
      <label>
        <span>{`${t('voice_activation_sensitivity')} · ${threshold} dB`}</span>
        <div
          className="voice-threshold"
          data-capture-active={String(active)}
          data-capture-db={String(captureMeter.dbfs)}
          style={style}
        >
          <div className="voice-threshold-track" aria-hidden="true">
            <div className="voice-threshold-level" />
          </div>
          <input
            type="range"
            min={-100}
            max={0}
            step={1}
            value={threshold}
            aria-label={t('voice_activation_sensitivity')}
            aria-valuetext={`${threshold} dB`}
            onChange={(event) => controller.previewDsp({ voice_activation_threshold_db: Number(event.target.value) })}
          />
        </div>
        {active ? (
          <span className="voice-threshold-reading" data-above={String(aboveThreshold(captureMeter.dbfs, threshold))}>
            {`${t('microphone_level')} · ${captureMeter.dbfs.toFixed(0)} dB`}
          </span>
        ) : (
          <span className="voice-threshold-reading">{t('voice_activation_meter_inactive')}</span>
        )}
        <small>{t('voice_activation_sensitivity_help')}</small>
      </label>
      <label>
        <span>{`${t('microphone_gain')} · ${editedDsp.gain.toFixed(2)}×`}</span>
        <input
          type="range"
          min={0}
          max={3}
          step={0.05}
          value={editedDsp.gain}
          onChange={(event) => controller.previewDsp({ gain: Number(event.target.value) })}
        />
        <small>{t('microphone_gain_help')}</small>
      </label>
      <label className="check">
        <input
          type="checkbox"
          checked={editedDsp.noise_suppression ?? false}
          onChange={(event) => controller.previewDsp({ noise_suppression: event.target.checked })}
        />
        <span>{t('noise_suppression')}</span>
      </label>
      <label className="check">
        <input
          type="checkbox"
          checked={editedDsp.automatic_gain}
          onChange={(event) => controller.previewDsp({ automatic_gain: event.target.checked })}
        />
        <span>{t('agc')}</span>
      </label>
      <label className="check">
        <input
          type="checkbox"
          checked={editedDsp.tx_attenuation ?? false}
          onChange={(event) => controller.previewDsp({ tx_attenuation: event.target.checked })}
        />
        <span>{t('tx_local_attenuation')}</span>
      </label>
      {editedDsp.tx_attenuation === true && (
        <label>
          <span>{`${t('tx_local_attenuation_level')} · ${editedDsp.tx_attenuation_db.toFixed(0)} dB`}</span>
          <input
            type="range"
            min={-60}
            max={0}
            step={1}
            value={editedDsp.tx_attenuation_db}
            onChange={(event) => controller.previewDsp({ tx_attenuation_db: Number(event.target.value) })}
          />
          <small>{t('tx_local_attenuation_help')}</small>
        </label>
      )}
    </div>
  );
}
