import { Monitor } from 'lucide-react';
import { DEFAULT_PREFERENCES } from '../../bridge/defaults';
import type { OverlayOptions } from '../../bridge/preferences';
import { useController } from '../useController';
import {
  customising,
  liveChange,
  overlayPosition,
  POSITION_LIMIT,
  switchedOverlay,
  toggledCustomisation,
} from './overlayRecords';

const FONTS = [
  { value: 'sans', label: 'Sans serif' },
  { value: 'serif', label: 'Serif' },
  { value: 'monospace', label: 'Monospace' },
] as const;

// The HUD's look, told to the HUD at once. Nothing here has a Save button:
// the switch and the end of customisation save, the rest is live only.
export function OverlayTab() {
  const { controller, state, t } = useController();
  const { preferences } = state;
  // A record without some option shows its default.
  const options: OverlayOptions = { ...DEFAULT_PREFERENCES.overlay_options, ...preferences.overlay_options };
  const editing = customising(preferences);
  const hidden = preferences.overlay === 'HIDDEN';
  const live = <K extends keyof OverlayOptions>(field: K, value: OverlayOptions[K]) => {
    const record = liveChange(controller.state.preferences, field, value);
    controller.editPreferences(record);
    // A live change is not worth an error line; the next one replaces it.
    controller.applyOverlay(record).catch(() => {});
  };
  const toggleShown = (on: boolean) =>
    void controller.runBusy(async () => {
      const record = switchedOverlay(controller.state.preferences, on);
      await controller.savePreferences(record);
      await controller.applyOverlay(record);
    });
  const toggleCustomise = () =>
    void controller.runBusy(async () => {
      const ending = customising(controller.state.preferences);
      const record = toggledCustomisation(controller.state.preferences);
      if (ending) await controller.savePreferences(record);
      else controller.editPreferences(record);
      await controller.applyOverlay(record);
    });
  const position = (field: 'x' | 'y', text: string) => live(field, overlayPosition(text));
  return (
    <div className="stack">
      <h2>
        <Monitor size={20} /> {t('settings_overlay')}
      </h2>
      <label className="check">
        <input type="checkbox" checked={!hidden} onChange={(event) => toggleShown(event.target.checked)} />
        <span>{t('overlay_enabled')}</span>
      </label>
      <label>
        <span>{t('overlay_dimensions')}</span>
        <output className="overlay-dimensions">{`${Math.round(options.width)} × ${Math.round(options.height)} px`}</output>
        <small>{t('overlay_resize_help')}</small>
      </label>
      <label>
        <span>{`${t('overlay_text_size')} · ${Math.round(options.text_scale * 100)} %`}</span>
        <input
          type="range"
          min={0.5}
          max={2.5}
          step={0.05}
          value={options.text_scale}
          disabled={!editing}
          onChange={(event) => live('text_scale', Number(event.target.value))}
        />
      </label>
      <label>
        <span>{`${t('overlay_opacity')} · ${Math.round(options.opacity * 100)} %`}</span>
        <input
          type="range"
          min={0.2}
          max={1}
          step={0.05}
          value={options.opacity}
          disabled={!editing}
          onChange={(event) => live('opacity', Number(event.target.value))}
        />
      </label>
      <div className="two-columns">
        {(['x', 'y'] as const).map((axis) => (
          <label key={axis}>
            <span>{t(`overlay_${axis}`)}</span>
            <input
              type="number"
              min={-POSITION_LIMIT}
              max={POSITION_LIMIT}
              step={1}
              value={options[axis]}
              disabled={!editing}
              onChange={(event) => position(axis, event.target.value)}
            />
          </label>
        ))}
      </div>
      <div className="overlay-color-grid">
        <div className="overlay-color-option">
          <label>
            <span>{t('overlay_background')}</span>
            <input
              type="color"
              value={options.background}
              disabled={!editing || options.show_background === false}
              onChange={(event) => live('background', event.target.value)}
            />
          </label>
          <label className="check overlay-visibility-toggle">
            <input
              type="checkbox"
              checked={options.show_background}
              disabled={!editing}
              onChange={(event) => live('show_background', event.target.checked)}
            />
            <span>{t('overlay_show_background')}</span>
          </label>
        </div>
        <label>
          <span>{t('overlay_text')}</span>
          <input
            type="color"
            value={options.text}
            disabled={!editing}
            onChange={(event) => live('text', event.target.value)}
          />
        </label>
        <div className="overlay-color-option">
          <label>
            <span>{t('overlay_border')}</span>
            <input
              type="color"
              value={options.border}
              disabled={!editing || options.show_border === false}
              onChange={(event) => live('border', event.target.value)}
            />
          </label>
          <label className="check overlay-visibility-toggle">
            <input
              type="checkbox"
              checked={options.show_border}
              disabled={!editing}
              onChange={(event) => live('show_border', event.target.checked)}
            />
            <span>{t('overlay_show_border')}</span>
          </label>
        </div>
      </div>
      <label>
        <span>{t('overlay_font')}</span>
        <select value={options.font} disabled={!editing} onChange={(event) => live('font', event.target.value)}>
          {FONTS.map((font) => (
            <option key={font.value} value={font.value}>
              {font.label}
            </option>
          ))}
        </select>
      </label>
      <button type="button" className={editing ? 'primary' : undefined} disabled={hidden} onClick={toggleCustomise}>
        <Monitor size={17} /> {t(editing ? 'overlay_customize_done' : 'overlay_customize')}
      </button>
    </div>
  );
}
