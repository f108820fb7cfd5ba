import { Mic } from 'lucide-react';
import { memo } from 'react';
import type { AudioDevice } from '../../bridge/records';
import { meterLevel } from '../../controller/derived';
import type { Translate } from '../../i18n/table';
import { useClientController, useControllerState, useTranslate } from '../useController';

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

// Read ten times a second: drawn apart from the rest of the panel.
function MicrophoneMeter({ t }: { t: Translate }) {
  const level = useControllerState((state) => meterLevel(state.captureMeter));
  return <meter aria-label={t('microphone')} min={0} max={1000} value={level} />;
}

// The device choice, the microphone level, opening the devices and the
// microphone self-monitor. The choice is written with the next save.
export const DevicePanel = memo(function DevicePanel() {
  const controller = useClientController();
  const t = useTranslate();
  const { input, output, audioDevices, busy, microphoneTest } = useControllerState((state) => ({
    input: state.preferences.input,
    output: state.preferences.output,
    audioDevices: state.audioDevices,
    busy: state.busy,
    microphoneTest: state.microphoneTest,
  }));
  return (
    <div className="stack">
      <div className="two-columns">
        <DeviceSelect
          label={t('microphone')}
          tour="input"
          value={input}
          devices={audioDevices.filter((device) => device.input)}
          t={t}
          onChange={(input) => controller.editPreferences({ input })}
        />
        <DeviceSelect
          label={t('output')}
          tour="output"
          value={output}
          devices={audioDevices.filter((device) => !device.input)}
          t={t}
          onChange={(output) => controller.editPreferences({ output })}
        />
      </div>
      <p className="muted">{t('audio_resampling_help')}</p>
      <div className="row">
        <Mic size={18} />
        <MicrophoneMeter t={t} />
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
});
