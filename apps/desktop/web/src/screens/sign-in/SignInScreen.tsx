import { ChevronRight, Radio, ShieldCheck, Users } from 'lucide-react';
import { version } from '../../../package.json';
import { BrandBlock } from '../common/BrandBlock';
import { ErrorArea } from '../common/ErrorArea';
import { useController } from '../useController';
import { InvitationForm } from './InvitationForm';
import './signIn.css';

// Sign-in through the browser, the choice of an organisation, and the way
// into an invitation space.
export function SignInScreen() {
  const { controller, state, t } = useController();
  const { user, organizations, busy, preferences } = state;
  const { nativeAvailable, tutorialMode } = controller.mode;
  const label = user ? t('discord_connected') : busy ? t('signing_in') : t('discord_login');
  return (
    <main className="login">
      <div className="login-art">
        <div className="orbit orbit-one" />
        <div className="orbit orbit-two" />
        <BrandBlock t={t} />
        <div className="login-title">
          <p className="eyebrow">ZORVEL</p>
          <h1>{t('voice_only')}</h1>
        </div>
        <p className="login-foot row">
          <Radio size={16} /> FR / EN · Windows / Linux
        </p>
      </div>
      <section className="login-form">
        <select
          className="language"
          aria-label={t('language')}
          value={preferences.language === 'en' ? 'en' : 'fr'}
          onChange={(event) => controller.editPreferences({ language: event.target.value })}
        >
          <option value="fr">Français</option>
          <option value="en">English</option>
        </select>
        <div className="login-content">
          <span className="badge gold">
            <ShieldCheck size={14} /> Discord OAuth
          </span>
          <h1>{t(user ? 'choose_org' : 'welcome')}</h1>
          <p className="muted">{t(user ? 'choose_org_intro' : 'login_intro')}</p>
          <ErrorArea />
          <button
            type="button"
            className="primary login-button row"
            disabled={busy || !nativeAvailable || user !== null}
            onClick={() => void controller.runBusy(() => controller.signIn())}
          >
            <Users size={18} />
            <span>{label}</span>
            <ChevronRight size={18} />
          </button>
          {user && (
            <label className="login-organization">
              {t('select_org')}
              {/* Not controlled: a render that lands between the pick and its
                  change event would otherwise put the placeholder back first,
                  and the pick would be lost. The placeholder comes back here. */}
              <select
                defaultValue=""
                onChange={(event) => {
                  const id = event.target.value;
                  event.target.value = '';
                  void controller.runBusy(() => controller.chooseOrganization(id));
                }}
              >
                <option value="" disabled>
                  {t('choose_org')}
                </option>
                {organizations.map((organization) => (
                  <option key={organization.id} value={organization.id}>
                    {organization.name}
                  </option>
                ))}
              </select>
            </label>
          )}
          {!nativeAvailable && !tutorialMode && (
            <p className="notice" role="status">
              {t('native_required')}
            </p>
          )}
          {user && (
            <button type="button" onClick={() => controller.setView({ learning: 'help' })}>
              {t('help_tutorials')}
            </button>
          )}
        </div>
        <InvitationForm />
        <p className="login-version">{`ZORVEL · ${version}`}</p>
      </section>
    </main>
  );
}
