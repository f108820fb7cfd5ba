import { Cog } from 'lucide-react';
import type { Preferences } from '../../bridge/preferences';
import { useController } from '../useController';

type LookField = 'high_contrast' | 'reduced_motion' | 'compact' | 'share_diagnostics';
const LOOK_FIELDS: readonly LookField[] = ['high_contrast', 'reduced_motion', 'compact', 'share_diagnostics'];

// Language and look, written with Save; the Discord presence saves at once.
export function InterfaceTab() {
  const { controller, state, t } = useController();
  const { preferences } = state;
  const edit = (change: Partial<Preferences>) => controller.editPreferences(change);
  return (
    <div className="stack">
      <h2>
        <Cog size={20} /> {t('settings_interface')}
      </h2>
      <label>
        <span>{t('language')}</span>
        <select value={preferences.language} onChange={(event) => edit({ language: event.target.value })}>
          <option value="fr">Français</option>
          <option value="en">English</option>
        </select>
      </label>
      {LOOK_FIELDS.map((field) => (
        <label key={field} className="check">
          <input
            type="checkbox"
            checked={preferences[field]}
            onChange={(event) => edit({ [field]: event.target.checked })}
          />
          <span>{t(field)}</span>
        </label>
      ))}
      <label className="check">
        <input
          type="checkbox"
          checked={preferences.discord_presence}
          onChange={(event) => {
            const record = { ...controller.state.preferences, discord_presence: event.target.checked };
            void controller.runBusy(() => controller.savePreferences(record));
          }}
        />
        <span>{t('discord_presence')}</span>
      </label>
      <small>{t('discord_presence_help')}</small>
    </div>
  );
}
