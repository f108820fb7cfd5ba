import { Minimize2 } from 'lucide-react';
import { enumText } from '../../i18n/table';
import { ErrorArea } from '../common/ErrorArea';
import { useClientController, useControllerState, useTranslate } from '../useController';

// Title of the page, compact mode, control state, errors and update notices.
export function PageHeader() {
  const controller = useClientController();
  const t = useTranslate();
  const { page, controlState, minimumVersion, updateVersion, installable, busy, compact } = useControllerState((state) => ({
    page: state.page,
    controlState: state.controlState,
    minimumVersion: state.minimumVersion,
    updateVersion: state.updateVersion,
    installable: state.updateInstallable,
    busy: state.busy,
    compact: state.preferences.compact,
  }));
  const connected = controlState === 'CONNECTED';
  return (
    <>
      <header className="page-header">
        <h1>{t(page)}</h1>
        <div className="row">
          <button
            type="button"
            className="icon-button"
            data-tooltip={t('compact')}
            aria-label={t('compact')}
            aria-pressed={compact}
            onClick={() => void controller.toggleCompact()}
          >
            <Minimize2 size={18} />
          </button>
          <span className="badge">
            <span className={connected ? 'dot ok' : 'dot'} />
            {enumText(t, controlState)}
          </span>
        </div>
      </header>
      <ErrorArea />
      {minimumVersion ? (
        <div className="notice" role="alert">
          {`${t('update_required')} `}
          <button type="button" onClick={() => controller.setView({ page: 'settings' })}>
            {t('update')}
          </button>
        </div>
      ) : (
        updateVersion && (
          <div className="notice" role="status">
            {`${t('update_available')} · ${updateVersion} `}
            {installable && (
              <button type="button" disabled={busy} onClick={() => void controller.runBusy(() => controller.installUpdate())}>
                {t('install_update')}
              </button>
            )}
          </div>
        )
      )}
    </>
  );
}
