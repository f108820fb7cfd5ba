import { errorText } from '../../bridge/nativeBridge';
import { useClientController, useControllerState, useTranslate } from '../useController';

// The microphone-access banner and the error line of the sign-in, setup and
// shell screens.
export function ErrorArea() {
  const controller = useClientController();
  const t = useTranslate();
  const { error, busy, microphoneAccessDenied, language } = useControllerState((state) => ({
    error: state.error,
    busy: state.busy,
    microphoneAccessDenied: state.microphoneAccessDenied,
    language: state.preferences.language,
  }));
  const banner = microphoneAccessDenied;
  const line = error !== '' && !(banner && error === 'audio_device_unavailable');
  return (
    <>
      {banner && (
        <div className="error stack" role="alert">
          <span>{t('error_microphone_access_denied')}</span>
          <div className="row microphone-access-actions">
            <button
              type="button"
              disabled={busy}
              onClick={() => void controller.runBusy(() => controller.openMicrophoneSettings())}
            >
              {t('open_microphone_settings')}
            </button>
            <button
              type="button"
              disabled={busy}
              onClick={() =>
                void controller.runBusy(async () => {
                  await controller.applyAudioDevices();
                  await controller.refreshAudioDevices();
                })
              }
            >
              {t('retry_microphone')}
            </button>
          </div>
        </div>
      )}
      {line && (
        <div className="error row between" role="alert">
          <span>{errorText(error, language)}</span>
          <button type="button" className="icon-button" aria-label={t('cancel')} onClick={() => controller.setView({ error: '' })}>
            ×
          </button>
        </div>
      )}
    </>
  );
}
