import { Activity } from 'lucide-react';
import { useController } from '../useController';

// The update check and, once a version is offered, its installation.
export function UpdatesTab() {
  const { controller, state, t } = useController();
  const { busy, updateVersion, updateInstallable } = state;
  return (
    <div className="stack">
      <h2>
        <Activity size={20} /> {t('settings_updates')}
      </h2>
      <button type="button" disabled={busy} onClick={() => void controller.checkForUpdate()}>
        {t('update')}
      </button>
      {updateVersion && !updateInstallable && <p className="muted">{t('error_update_not_installable')}</p>}
      {updateVersion && updateInstallable && (
        <button type="button" className="primary" disabled={busy} onClick={() => void controller.installUpdate()}>
          {`${t('install_update')} · ${updateVersion}`}
        </button>
      )}
    </div>
  );
}
