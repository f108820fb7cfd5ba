import { Activity } from 'lucide-react';
import { useController } from '../useController';

// The update check and, once a version is offered, its installation.
export function UpdatesTab() {
  const { controller, state, t } = useController();
  const { busy, updateVersion } = state;
  return (
    <div className="stack">
      <h2>
        <Activity size={20} /> {t('settings_updates')}
      </h2>
      <button type="button" disabled={busy} onClick={() => void controller.checkForUpdate()}>
        {t('update')}
      </button>
      {updateVersion && (
        <button type="button" className="primary" disabled={busy} onClick={() => void controller.installUpdate()}>
          {`${t('install_update')} · ${updateVersion}`}
        </button>
      )}
    </div>
  );
}
