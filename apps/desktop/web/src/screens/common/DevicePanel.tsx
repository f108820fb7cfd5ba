import { Mic } from 'lucide-react';
import type { AudioDevice } from '../../bridge/records';
import { meterLevel } from '../../controller/derived';
import type { Translate } from '../../i18n/table';
import { useController } from '../useController';

function DeviceSelect(props: {
  label: string;
  tour: string;
  value: string | null;
  devices: readonly AudioDevice[];
  t: Translate;
  onChange: (id: string | null) => void;
}) {
  const { label, tour, value, devices, t, onChange } = props;
  const missing = value !== null && !devices.some((device) => device.id === value);
  return (
    <label>
      <span>{label}</span>
      <select data-tour={tour} value={value ?? ''} onChange={(event) => onChange(event.target.value || null)}>
        <option value="">{t('system_default')}</option>
        {missing && <option value={value}>{`${t('device_unavailable')} · ${value}`}</option>}
        {devices.map((device) => (
          <option key={device.id} value={device.id}>
            {device.name}
          </option>
        ))}
      </select>
    </label>
  );
}

// The device choice, the microphone level, opening the devices and the
// microphone self-monitor. The choice is written with the next save.
export function DevicePanel() {
  const { controller, state, t } = useController();
  const { preferences, audioDevices, busy, microphoneTest } = state;
  return (
    <div className="stack">
      <div className="two-columns">
        <DeviceSelect
          label={t('microphone')}
          tour="input"
          value={preferences.input}
          devices={audioDevices.filter((device) => device.input)}
          t={t}
          onChange={(input) => controller.editPreferences({ input })}
        />
        <DeviceSelect
          label={t('output')}
          tour="output"
          value={preferences.output}
          devices={audioDevices.filter((device) => !device.input)}
          t={t}
          onChange={(output) => controller.editPreferences({ output })}
        />
      </div>
      <p className="muted">{t('audio_resampling_help')}</p>
      <div className="row">
        <Mic size={18} />
        <meter aria-label={t('microphone')} min={0} max={1000} value={meterLevel(state.captureMeter)} />
      </div>
      <div className="row">
        <button
          type="button"
          disabled={busy}
          onClick={() => void controller.runBusy(() => controller.applyAudioDevices())}
        >
          {t('apply_audio')}
        </button>
        <button
          type="button"
          className={microphoneTest ? 'primary' : undefined}
          disabled={busy}
          onClick={() => void controller.runBusy(() => controller.setMicrophoneTest(!microphoneTest))}
        >
          {t(microphoneTest ? 'microphone_test_stop' : 'microphone_test')}
        </button>
      </div>
      <p className="muted">{t('microphone_test_help')}</p>
    </div>
  );
}
