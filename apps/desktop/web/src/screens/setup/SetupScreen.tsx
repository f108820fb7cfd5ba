import { BrandBlock } from '../common/BrandBlock';
import { ErrorArea } from '../common/ErrorArea';
import { useController } from '../useController';

// The first-run audio setup: the devices found, and the way on.
export function SetupScreen() {
  const { controller, state, t } = useController();
  const inputs = state.audioDevices.filter((device) => device.input);
  const outputs = state.audioDevices.filter((device) => !device.input);
  const finish = () =>
    void controller.runBusy(async () => {
      await controller.savePreferences({ ...controller.state.preferences, setup_completed: true });
      controller.setView({ setupShown: false });
    });
  return (
    <main className="setup-screen">
      <section className="panel">
        <BrandBlock t={t} />
        <ErrorArea />
        <h1>{t('audio_setup')}</h1>
        <p>{t('audio_intro')}</p>
        <h2>{t('microphone')}</h2>
        <ul data-tour="input">
          {inputs.map((device) => (
            <li key={device.id}>{device.name}</li>
          ))}
        </ul>
        <h2>{t('output')}</h2>
        <ul data-tour="output">
          {outputs.map((device) => (
            <li key={device.id}>{device.name}</li>
          ))}
        </ul>
        <button type="button" className="primary" disabled={state.busy} onClick={finish}>
          {`${t('ready')} →`}
        </button>
      </section>
    </main>
  );
}
