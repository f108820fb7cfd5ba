import { useEffect, useRef, useState, type KeyboardEvent, type RefObject } from 'react';
import type { Translate } from '../../i18n/table';
import { dbToVolume, formatDuration, formatLevel, formatVolume, meterPercent, volumeToDb } from './formats';
import type { RadioMedia, Station } from './records';
import { ceilingOf, durationOf, seekAllowed, transport } from './station';
import type { NativeBridge } from '../../bridge/nativeBridge';
import { useTxLevel } from './txLevel';

const COMMIT_KEYS = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End', 'PageUp', 'PageDown', 'Enter']);
const SCALE = [-60, -24, -12, -6, 0];

export type OnAirActions = {
  seek: (positionMs: number) => Promise<void>;
  volume: (linear: number) => void;
  play: () => void;
  pause: () => void;
  takeControl: () => void;
  returnAuto: () => void;
  refresh: () => void;
};

type Props = {
  station: Station;
  current: RadioMedia | null;
  position: number;
  setDrag: (value: number | null) => void;
  volume: number;
  bridge: Pick<NativeBridge, 'listenNative'>;
  busy: boolean;
  t: Translate;
  actions: OnAirActions;
};

// Keeps the sticky panel within the page and tells focused controls how far
// it reaches, so they scroll into view below it.
function useStickyLayout(panel: RefObject<HTMLElement | null>): boolean {
  const [compact, setCompact] = useState(false);
  useEffect(() => {
    const element = panel.current;
    const content = element?.closest<HTMLElement>('.page-content');
    if (!element || !content) return;
    const measure = () => {
      const style = getComputedStyle(content);
      const top = parseFloat(style.paddingTop) || 0;
      const bottom = parseFloat(style.paddingBottom) || 0;
      element.style.maxHeight = `${Math.max(160, content.clientHeight - top - bottom - 80)}px`;
      content.style.setProperty('--radio-player-offset', `${element.offsetHeight + top + 16}px`);
      const parentTop = element.parentElement?.getBoundingClientRect().top ?? 0;
      setCompact(parentTop < content.getBoundingClientRect().top + top - 1);
    };
    measure();
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    observer?.observe(content);
    observer?.observe(element);
    content.addEventListener('scroll', measure, { passive: true });
    return () => {
      observer?.disconnect();
      content.removeEventListener('scroll', measure);
      element.style.removeProperty('max-height');
      content.style.removeProperty('--radio-player-offset');
    };
  }, [panel]);
  return compact;
}

export function OnAirPanel({ station, current, position, setDrag, volume, bridge, busy, t, actions }: Props) {
  const panel = useRef<HTMLElement>(null);
  const pending = useRef<number | null>(null);
  const compact = useStickyLayout(panel);
  const playing = station.playback_state === 'PLAYING';
  const duration = durationOf(station);
  const canSeek = seekAllowed(station, current);
  const buttons = transport(station, current);
  const ceiling = ceilingOf(station);
  const shownVolume = Math.min(volume, ceiling);
  const source = station.source_kind === 'AUTOMATION' ? station.name : (station.source_name ?? t('radio_collaborative'));

  useEffect(() => {
    pending.current = null;
  }, [station.id, station.revision]);

  const commit = () => {
    const value = pending.current;
    if (value === null) return;
    pending.current = null;
    void actions.seek(value).finally(() => setDrag(null));
  };
  const onKeyUp = (event: KeyboardEvent) => {
    if (COMMIT_KEYS.has(event.key)) commit();
  };

  return (
    <section ref={panel} className={compact ? 'panel radio-on-air is-compact' : 'panel radio-on-air'}>
      <div className="radio-player-heading">
        <div>
          <p className="eyebrow">{station.name}</p>
          <h2>{station.current_title ?? t('radio_off_air')}</h2>
          <p className="muted">{`${station.network_name ?? '—'} · ${source}`}</p>
        </div>
        <span className={playing ? 'on-air-indicator live' : 'on-air-indicator'}>
          <span className="dot" />
          {t(playing ? 'on_air' : 'off_air')}
        </span>
      </div>
      <div className="radio-timeline">
        <span>{formatDuration(position)}</span>
        <input
          type="range"
          className="radio-seek"
          aria-label={t('radio_playback_position')}
          aria-valuetext={`${formatDuration(position)} / ${formatDuration(duration)}`}
          min={0}
          max={duration}
          step={100}
          value={position}
          disabled={busy || !canSeek}
          onChange={(event) => {
            const value = Number(event.target.value);
            pending.current = value;
            setDrag(value);
          }}
          onPointerUp={commit}
          onPointerLeave={commit}
          onKeyUp={onKeyUp}
        />
        <span>{formatDuration(duration)}</span>
      </div>
      <div className="radio-output-controls">
        <label className="stack">
          <span>{`${t('radio_broadcast_volume')} · ${formatVolume(shownVolume)}`}</span>
          <input
            type="range"
            min={-60}
            max={volumeToDb(ceiling)}
            step={0.1}
            value={volumeToDb(shownVolume)}
            disabled={ceiling <= 0}
            onChange={(event) => actions.volume(dbToVolume(Number(event.target.value), ceiling))}
          />
          <small className="muted">{`${t('radio_broadcast_volume_help')} · ${t('radio_volume_normalization_active')}`}</small>
        </label>
        <TxMeter bridge={bridge} t={t} />
      </div>
      <div className="row radio-transport">
        {buttons.pause && (
          <button type="button" disabled={busy} onClick={actions.pause}>
            {t('pause')}
          </button>
        )}
        {buttons.play && (
          <button type="button" disabled={busy || !buttons.play.enabled} onClick={actions.play}>
            {t('play')}
          </button>
        )}
        {buttons.automation === 'take_control' && (
          <button type="button" className="primary" disabled={busy} onClick={actions.takeControl}>
            {t('radio_take_control')}
          </button>
        )}
        {buttons.automation === 'return_auto' && (
          <button type="button" disabled={busy} onClick={actions.returnAuto}>
            {t('radio_return_auto')}
          </button>
        )}
        <button type="button" onClick={actions.refresh}>
          {t('refresh')}
        </button>
      </div>
    </section>
  );
}

// Redrawn alone on each level, ten times a second while on air.
function TxMeter({ bridge, t }: { bridge: Pick<NativeBridge, 'listenNative'>; t: Translate }) {
  const level = useTxLevel(bridge);
  const rms = meterPercent(level.rms);
  return (
    <div className="radio-tx-meter">
      <div className="summary-row">
        <span>{t('radio_tx_level')}</span>
        <span>{`${t('radio_tx_rms')} ${formatLevel(level.rms)} · ${t('radio_tx_peak')} ${formatLevel(level.peak)}`}</span>
      </div>
      <div
        className="radio-tx-meter-track"
        role="meter"
        aria-label={t('radio_tx_level')}
        aria-valuemin={-60}
        aria-valuemax={0}
        aria-valuenow={Number(level.rms.toFixed(1))}
      >
        <span className="radio-tx-target" />
        <span className="radio-tx-meter-fill" style={{ clipPath: `inset(0 ${100 - rms}% 0 0)` }} />
        <span className="radio-tx-peak" style={{ left: `${meterPercent(level.peak)}%` }} />
      </div>
      <div className="radio-tx-meter-scale">
        {SCALE.map((mark) => (
          <span key={mark} style={{ left: `${meterPercent(mark)}%` }}>
            {mark < 0 ? `\u2212${-mark}` : String(mark)}
          </span>
        ))}
      </div>
      <small className="muted">{t('radio_tx_level_help')}</small>
    </div>
  );
}
