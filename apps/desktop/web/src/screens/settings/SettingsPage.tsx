import { Check } from 'lucide-react';
import { SETTINGS_TABS } from '../../controller/state';
import { useClientController, useControllerState, useTranslate } from '../useController';
import { AudioTab } from './AudioTab';
import { ControlsTab } from './ControlsTab';
import { InterfaceTab } from './InterfaceTab';
import { OverlayTab } from './OverlayTab';
import { UpdatesTab } from './UpdatesTab';
import './settings.css';

// The user's preferences in five tabs. The audio, controls and interface tabs
// write with Save; the overlay and updates tabs act at once.
export function SettingsPage() {
  const controller = useClientController();
  const t = useTranslate();
  const { tab, settingsSaved } = useControllerState((state) => ({
    tab: state.settingsTab,
    settingsSaved: state.settingsSaved,
  }));
  const saved = tab === 'audio' || tab === 'controls' || tab === 'interface';
  return (
    <div className="settings-page">
      <nav className="settings-tabs" aria-label={t('settings')}>
        {SETTINGS_TABS.map((id) => (
          <button
            key={id}
            type="button"
            data-tour={`tab-${id}`}
            className={tab === id ? 'active' : undefined}
            onClick={() => controller.setView({ settingsTab: id })}
          >
            {t(`settings_${id}`)}
          </button>
        ))}
      </nav>
      <div className="panel settings-content">
        {tab === 'audio' && <AudioTab />}
        {tab === 'controls' && <ControlsTab />}
        {tab === 'interface' && <InterfaceTab />}
        {tab === 'overlay' && <OverlayTab />}
        {tab === 'updates' && <UpdatesTab />}
        {saved && (
          <>
            <hr />
            <div className="settings-save-row">
              <button
                type="button"
                className="primary"
                onClick={() => void controller.runBusy(() => controller.saveSettings())}
              >
                {t('save')}
              </button>
              {settingsSaved && (
                <span className="settings-saved" role="status">
                  <Check size={15} /> {t('settings_saved')}
                </span>
              )}
            </div>
          </>
        )}
      </div>
    </div>
  );
}
