import type { FormEvent } from 'react';
import { useController } from '../useController';

// Entering an invitation space by its link.
export function InvitationForm() {
  const { controller, state, t } = useController();
  const { busy, invitationLink } = state;
  const submit = (event: FormEvent) => {
    event.preventDefault();
    void controller.runBusy(() => controller.enterInvitation(state.invitationLink));
  };
  return (
    <form className="open-zorvel-invitation" onSubmit={submit}>
      <label>
        Open-Zorvel
        <input
          name="invitation"
          type="url"
          placeholder="https://…/open-zorvel/…"
          required
          spellCheck={false}
          disabled={busy}
          value={invitationLink}
          onChange={(event) => controller.setView({ invitationLink: event.target.value })}
        />
      </label>
      <p className="muted">{t('open_zorvel_login_help')}</p>
      <button
        type="submit"
        className="primary"
        disabled={busy || !controller.mode.nativeAvailable || invitationLink.trim() === ''}
      >
        {busy ? t('signing_in') : t('join')}
      </button>
    </form>
  );
}
