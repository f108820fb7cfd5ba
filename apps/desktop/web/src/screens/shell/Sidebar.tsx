import { BookOpen, LogOut } from 'lucide-react';
import { chosenOrganization, displayName } from '../../controller/derived';
import { enumText } from '../../i18n/table';
import { BrandBlock } from '../common/BrandBlock';
import { useClientController, useControllerState, useTranslate } from '../useController';
import { SHELL_PAGES } from './pages';

// The program's page policy admits this origin for images.
const AVATARS = 'https://cdn.discordapp.com/avatars/';

function OrganizationLogo() {
  const controller = useClientController();
  const t = useTranslate();
  const { organization, failedLogo } = useControllerState((state) => ({
    organization: chosenOrganization(state),
    failedLogo: state.failedLogo,
  }));
  const branding = organization?.branding;
  const logo = branding?.client_enabled === true ? branding.logo : null;
  if (!organization || !logo) return null;
  return (
    <div className="organization-brand-logo">
      {failedLogo === logo ? (
        <span aria-hidden="true">{organization.name.charAt(0).toUpperCase()}</span>
      ) : (
        <img
          src={logo}
          alt={`${t('organization_logo')} · ${organization.name}`}
          onError={() => controller.setView({ failedLogo: logo })}
        />
      )}
    </div>
  );
}

// Brand, navigation, and at the bottom the organisation, the user and the
// sign-out.
export function Sidebar() {
  const controller = useClientController();
  const t = useTranslate();
  const { page, preferences, organizations, user, controlState, organization, name, shown } = useControllerState(
    (state) => ({
      page: state.page,
      preferences: state.preferences,
      organizations: state.organizations,
      user: state.user,
      controlState: state.controlState,
      organization: chosenOrganization(state),
      name: displayName(state),
      // As one text, so that an equal list keeps the drawing.
      shown: SHELL_PAGES.filter((entry) => entry.shown(state))
        .map((entry) => entry.id)
        .join(' '),
    }),
  );
  return (
    <aside className="sidebar">
      <BrandBlock t={t} />
      <nav>
        <button type="button" onClick={() => controller.setView({ learning: 'help' })}>
          <BookOpen size={20} />
          <span>{t('help_tutorials')}</span>
        </button>
        {SHELL_PAGES.filter((entry) => shown.split(' ').includes(entry.id)).map(({ id, icon: Icon }) => (
          <button
            key={id}
            type="button"
            data-tour={`nav-${id}`}
            className={page === id ? 'active' : undefined}
            onClick={() => controller.setView({ page: id })}
          >
            <Icon size={20} />
            <span>{t(id)}</span>
          </button>
        ))}
      </nav>
      <div className="sidebar-bottom">
        <OrganizationLogo />
        {preferences.open_zorvel_token && (
          <button type="button" onClick={() => void controller.leaveInvitation()}>
            <span>{`${t('leave')} Open-Zorvel`}</span>
          </button>
        )}
        <label className="sidebar-organization">
          <span>{t('select_org')}</span>
          <select
            value={preferences.organization ?? ''}
            onChange={(event) => {
              const id = event.target.value;
              void controller.runBusy(() => controller.chooseOrganization(id));
            }}
          >
            {organizations.map((entry) => (
              <option key={entry.id} value={entry.id}>
                {entry.name}
              </option>
            ))}
          </select>
        </label>
        <div className="row identity">
          {user?.avatar ? (
            <img src={`${AVATARS}${user.discord_id ?? ''}/${user.avatar}.png?size=64`} alt="" />
          ) : (
            <div className="avatar">{name.slice(0, 2)}</div>
          )}
          <div>
            <strong>{name}</strong>
            <small>{organization?.name ?? ''}</small>
          </div>
        </div>
        <div className={controlState === 'CONNECTED' ? 'connection ok' : 'connection muted'}>
          <span className="dot" />
          {enumText(t, controlState)}
        </div>
        <button type="button" className="row" onClick={() => void controller.signOut()}>
          <LogOut size={16} />
          <span>{t('logout')}</span>
        </button>
      </div>
    </aside>
  );
}
