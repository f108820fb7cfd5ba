import { Keyboard } from 'lucide-react';
import { BindingRows } from '../common/BindingRows';
import { useController } from '../useController';

const ACTIONS = [
  { action: 'common', caption: 'common_ptt' },
  { action: 'next', caption: 'next' },
  { action: 'previous', caption: 'previous' },
] as const;

// Push-to-talk mode, the network change sound and the bindings.
export function ControlsTab() {
  const { controller, state, t } = useController();
  const { preferences } = state;
  return (
    <div className="stack">
      <h2>
        <Keyboard size={20} /> {t('settings_controls')}
      </h2>
      <label>
        <span>{t('common_ptt')}</span>
        <select
          aria-label={t('common_ptt')}
          value={preferences.mode}
          onChange={(event) => controller.editPreferences({ mode: event.target.value })}
        >
          <option value="HOLD">{t('hold')}</option>
          <option value="TOGGLE">{t('toggle')}</option>
        </select>
      </label>
      <label className="check">
        <input
          type="checkbox"
          checked={preferences.network_change_sound}
          onChange={(event) => controller.editPreferences({ network_change_sound: event.target.checked })}
        />
        <span>{t('network_change_sound')}</span>
      </label>
      {ACTIONS.map(({ action, caption }) => (
        <div key={action} className="stack">
          <span>{t(caption)}</span>
          <BindingRows action={action} />
        </div>
      ))}
    </div>
  );
}
