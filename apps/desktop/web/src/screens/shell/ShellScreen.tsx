import { BookOpen, Mic } from 'lucide-react';
import {
  activeNetwork,
  bindingLabel,
  canManageRadio,
  chosenOrganization,
  pushToTalkEnabled,
} from '../../controller/derived';
import { enumText } from '../../i18n/table';
import { BrandBlock } from '../common/BrandBlock';
import { ErrorArea } from '../common/ErrorArea';
import { ShellPage } from '../ShellPage';
import { useController } from '../useController';
import './shell.css';

const PAGES = ['communications', 'joined_networks', 'operation', 'radio', 'settings', 'diagnostics'];

// The signed-in application: navigation, the transmission bar and the
// organisation's networks.
export function ShellScreen() {
  const { controller, state, t } = useController();
  const { page, transmitting, preferences, controlState } = state;
  const organization = chosenOrganization(state);
  const active = activeNetwork(state);
  const pages = PAGES.filter((id) => id !== 'radio' || canManageRadio(state));
  const pttLabel = transmitting
    ? t('transmitting')
    : active?.tx
      ? t(preferences.mode === 'HOLD' ? 'hold_to_talk' : 'toggle_to_talk')
      : t('receive_only');
  return (
    <div className="app-shell" data-tutorial={controller.mode.tutorialMode ? 'true' : undefined}>
      <aside className="sidebar">
        <BrandBlock t={t} />
        <nav>
          <button type="button" onClick={() => controller.setView({ learning: 'help' })}>
            <BookOpen size={20} /> {t('help_tutorials')}
          </button>
          {pages.map((id) => (
            <button
              key={id}
              type="button"
              data-tour={`nav-${id}`}
              className={page === id ? 'active' : undefined}
              onClick={() => controller.setView({ page: id })}
            >
              {t(id)}
            </button>
          ))}
        </nav>
        <div className="sidebar-bottom">
          <div className="sidebar-organization">{organization?.name ?? '—'}</div>
        </div>
      </aside>
      <main className="main-content">
        <section className="communication-status-panel panel">
          <div className="transmission-bar" data-tour="transmission">
            <div className="transmission-network">
              <span className="muted">{t('active_transmission_network')}</span>
              <strong>{active?.name ?? t('choose_network')}</strong>
            </div>
            <span className="control-state" data-state={controlState}>
              {enumText(t, controlState)}
            </span>
            <button
              type="button"
              className={transmitting ? 'ptt-compact transmitting' : 'ptt-compact'}
              data-tour="ptt"
              disabled={!pushToTalkEnabled(state)}
              onPointerDown={() => void controller.pushToTalk(true)}
              onPointerUp={() => void controller.pushToTalk(false)}
            >
              <Mic size={18} />
              <span>{pttLabel}</span>
              <small>{bindingLabel(preferences.bindings, 'common', 0, t)}</small>
            </button>
          </div>
        </section>
        <div className="page-content">
          <h1>{t(page)}</h1>
          <ErrorArea />
          <ShellPage />
        </div>
      </main>
    </div>
  );
}
