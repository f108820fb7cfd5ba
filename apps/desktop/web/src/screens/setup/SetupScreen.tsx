import { chosenOrganization } from '../../controller/derived';
import { BrandBlock } from '../common/BrandBlock';
import { BindingRows } from '../common/BindingRows';
import { DevicePanel } from '../common/DevicePanel';
import { ErrorArea } from '../common/ErrorArea';
import { useClientController, useControllerState, useTranslate } from '../useController';
import './setup.css';

// The first-run audio setup: devices, microphone test and the common
// push-to-talk, on one screen.
export function SetupScreen() {
  const controller = useClientController();
  const t = useTranslate();
  const { organization, capturing, busy } = useControllerState((state) => ({
    organization: chosenOrganization(state),
    capturing: state.bindingCapture !== null,
    busy: state.busy,
  }));
  // Both closing buttons save the completed setup and open the devices
  // chosen in it; a device that cannot open is reported over the shell.
  const finish = () =>
    void controller.runBusy(async () => {
      await controller.savePreferences({ ...controller.state.preferences, setup_completed: true });
      controller.setView({ setupShown: false });
      await controller.applyAudioDevices();
    });
  return (
    <main className="setup">
      <BrandBlock t={t} />
      <div>
        <p className="eyebrow">{`01 / 02 · ${organization?.name ?? ''}`}</p>
        <h1>{t('audio_setup')}</h1>
        <p className="muted">{t('audio_intro')}</p>
        <ErrorArea />
      </div>
      <section className="panel stack">
        <DevicePanel />
        <hr />
        <label>{t('common_ptt')}</label>
        <BindingRows action="common" />
      </section>
      {capturing && (
        <button type="button" onClick={() => void controller.cancelBindingCapture().catch(() => {})}>
          {t('cancel')}
        </button>
      )}
      <div className="row">
        <button type="button" className="primary" disabled={busy} onClick={finish}>
          {`${t('ready')} →`}
        </button>
        <button type="button" disabled={busy} onClick={finish}>
          {t('skip_for_now')}
        </button>
      </div>
    </main>
  );
}
