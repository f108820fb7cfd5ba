import type { UpdateStatus } from '../../controller/state';
import { textKey } from '../../i18n/table';
import { useClientController, useControllerState, useTranslate } from '../useController';

const HEADINGS: Partial<Record<UpdateStatus, string>> = {
  checking: textKey('update_checking'),
  available: textKey('update_available'),
  downloading: textKey('update_downloading'),
  installing: textKey('update_installing'),
  none: textKey('update_none'),
};

// The state of an update check, download or installation, over the screens.
export function UpdateSplash() {
  const controller = useClientController();
  const t = useTranslate();
  const { status, updateVersion, updateProgress, installable } = useControllerState((state) => ({
    status: state.updateStatus,
    updateVersion: state.updateVersion,
    updateProgress: state.updateProgress,
    installable: state.updateInstallable,
  }));
  if (status === 'idle') return null;
  const closable = status === 'available' || status === 'none' || status === 'error';
  const total = updateProgress?.total;
  return (
    <div className="update-splash-backdrop" role="dialog" aria-modal="true" aria-label={t('update')}>
      <section className="update-splash panel">
        <img src="/assets/zorvel-mark.png" alt="" draggable={false} />
        <p className="eyebrow">ZORVEL UPDATE</p>
        <h2>{t(HEADINGS[status] ?? 'update_failed')}</h2>
        {updateVersion && status === 'available' && <p className="muted">{updateVersion}</p>}
        {status === 'available' && !installable && <p>{t('error_update_not_installable')}</p>}
        {status === 'downloading' &&
          (typeof total === 'number' ? (
            <progress max={total} value={updateProgress?.downloaded ?? 0} />
          ) : (
            <progress />
          ))}
        {closable && (
          <div className="row">
            {status === 'available' && installable && (
              <button type="button" className="primary" onClick={() => void controller.installUpdate()}>
                {t('install_update')}
              </button>
            )}
            <button type="button" onClick={() => controller.setView({ updateStatus: 'idle' })}>
              {t(status === 'available' ? 'later' : 'close')}
            </button>
          </div>
        )}
      </section>
    </div>
  );
}
