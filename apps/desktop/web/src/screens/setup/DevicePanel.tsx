import { Mic } from 'lucide-react';
import type { AudioDevice } from '../../bridge/records';
import type { Translate } from '../../i18n/table';
import { useController } from '../useController';

type DeviceSelectProps = {
  label: string;
  tour: 'input' | 'output';
  value: string | null;
  devices: AudioDevice[];
  t: Translate;
  onChange: (id: string | null) => void;
};

// A saved device the sound server no longer lists stays selected, marked.
function DeviceSelect({ label, tour, value, devices, t, onChange }: DeviceSelectProps) {
  const missing = value !== null && value !== '' && !devices.some((device) => device.id === value);
  return (
    <label>
      {label}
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

// Device choice, level meter, device activation and microphone test; also
// the top of the settings page's audio tab.
export function DevicePanel() {
  const { controller, state, t } = useController();
  const { preferences, audioDevices, diagnostics, busy, microphoneTest } = state;
  const inputs = audioDevices.filter((device) => device.input);
  const outputs = audioDevices.filter((device) => !device.input);
  const toggleTest = () =>
    void controller.runBusy(() => controller.setMicrophoneTest(!controller.state.microphoneTest));
  return (
    <div className="stack">
      <div className="two-columns">
        <DeviceSelect
          label={t('microphone')}
          tour="input"
          value={preferences.input}
          devices={inputs}
          t={t}
          onChange={(input) => controller.editPreferences({ input })}
        />
        <DeviceSelect
          label={t('output')}
          tour="output"
          value={preferences.output}
          devices={outputs}
          t={t}
          onChange={(output) => controller.editPreferences({ output })}
        />
      </div>
      <p className="muted small">{t('audio_resampling_help')}</p>
      <div className="row">
        <Mic size={18} />
        <meter aria-label={t('microphone')} min={0} max={1000} value={diagnostics?.level ?? 0} />
      </div>
      <div className="row">
        <button type="button" disabled={busy} onClick={() => void controller.runBusy(() => controller.applyAudioDevices())}>
          {t('apply_audio')}
        </button>
        <button type="button" className={microphoneTest ? 'primary' : undefined} disabled={busy} onClick={toggleTest}>
          {t(microphoneTest ? 'microphone_test_stop' : 'microphone_test')}
        </button>
      </div>
      <p className="muted small">{t('microphone_test_help')}</p>
    </div>
  );
}
