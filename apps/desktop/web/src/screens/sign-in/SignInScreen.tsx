import { BookOpen } from 'lucide-react';
import { BrandBlock } from '../common/BrandBlock';
import { ErrorArea } from '../common/ErrorArea';
import { useController } from '../useController';
import { InvitationForm } from './InvitationForm';
import './sign-in.css';

// Sign-in and the choice of an organisation.
export function SignInScreen() {
  const { controller, state, t } = useController();
  const { user, organizations, busy, preferences } = state;
  const { nativeAvailable, tutorialMode } = controller.mode;
  return (
    <main className="sign-in-screen">
      <section className="sign-in-panel panel">
        <BrandBlock t={t} />
        <ErrorArea />
        {!nativeAvailable && !tutorialMode && (
          <p className="notice" role="status">
            {t('native_required')}
          </p>
        )}
        {user ? (
          <>
            <h1>{t('choose_org')}</h1>
            <p className="muted">{t('discord_connected')}</p>
            {organizations.length > 0 && <p>{t('choose_org_intro')}</p>}
            <ul className="organization-choice">
              {organizations.map((organization) => (
                <li key={organization.id}>
                  <button
                    type="button"
                    disabled={busy}
                    onClick={() => void controller.runBusy(() => controller.chooseOrganization(organization.id))}
                  >
                    {organization.name}
                  </button>
                </li>
              ))}
            </ul>
            <button type="button" onClick={() => controller.setView({ learning: 'help' })}>
              <BookOpen size={18} /> {t('help_tutorials')}
            </button>
          </>
        ) : (
          <>
            <h1>{t('welcome')}</h1>
            <p>{t('login_intro')}</p>
            <button
              type="button"
              className="primary"
              disabled={busy || !nativeAvailable}
              onClick={() => void controller.runBusy(() => controller.signIn())}
            >
              {busy ? t('signing_in') : t('discord_login')}
            </button>
          </>
        )}
        <InvitationForm />
        <label className="language-choice">
          {t('language')}
          <select
            value={preferences.language === 'en' ? 'en' : 'fr'}
            onChange={(event) => controller.editPreferences({ language: event.target.value })}
          >
            <option value="fr">Français</option>
            <option value="en">English</option>
          </select>
        </label>
      </section>
    </main>
  );
}
