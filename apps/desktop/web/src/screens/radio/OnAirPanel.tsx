import { Hand, Pause, Play, RefreshCw, Undo2 } from 'lucide-react';
import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode, type RefObject } from 'react';
import { textKey, type Translate } from '../../i18n/table';
import { dbToVolume, formatDuration, formatLevel, formatVolume, meterPercent, numberStyle, volumeToDb } from './formats';
import type { RadioMedia, Station } from './records';
import { ceilingOf, durationOf, seekAllowed, transport } from './station';
import type { NativeBridge } from '../../bridge/nativeBridge';
import { useTxLevel, type TxLevel } from './txLevel';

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

// The on-air panel scrolls with the page; once it has left the view, a
// one-row bar of it stays at the top. The bar lives in a sticky holder of no
// height, so showing it moves nothing on the page: no scroll position makes
// it come and go.
function useCompactBar(panel: RefObject<HTMLElement | null>, holder: RefObject<HTMLElement | null>): boolean {
  const [compact, setCompact] = useState(false);
  useEffect(() => {
    const element = panel.current;
    const stick = holder.current;
    const content = element?.closest<HTMLElement>('.page-content');
    if (!element || !stick || !content) return;
    const measure = () => {
      // Stuck to the scrolling box's own edge, over its top padding, so no
      // strip of passing content shows above the bar.
      stick.style.top = `${-(parseFloat(getComputedStyle(content).paddingTop) || 0)}px`;
      const edge = content.getBoundingClientRect().top + content.clientTop;
      setCompact(element.getBoundingClientRect().bottom < edge);
    };
    measure();
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    observer?.observe(content);
    observer?.observe(element);
    content.addEventListener('scroll', measure, { passive: true });
    return () => {
      observer?.disconnect();
      content.removeEventListener('scroll', measure);
    };
  }, [panel, holder]);
  return compact;
}

export function OnAirPanel({ station, current, position, setDrag, volume, bridge, busy, t, actions }: Props) {
  const panel = useRef<HTMLElement>(null);
  const holder = useRef<HTMLDivElement>(null);
  const pending = useRef<number | null>(null);
  const compact = useCompactBar(panel, holder);
  const playing = station.playback_state === 'PLAYING';
  const duration = durationOf(station);
  const canSeek = seekAllowed(station, current);
  const ceiling = ceilingOf(station);
  const shownVolume = Math.min(volume, ceiling);
  const numbers = numberStyle(t);
  const source = station.source_kind === 'AUTOMATION' ? station.name : (station.source_name ?? t('radio_collaborative'));
  const title = station.current_title ?? t('radio_off_air');
  const indicator = (
    <span className={playing ? 'on-air-indicator live' : 'on-air-indicator'}>
      <span className="dot" />
      {t(playing ? 'on_air' : 'off_air')}
    </span>
  );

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
    <>
      <div ref={holder} className="radio-bar-holder">
        {compact && (
          <section className="panel radio-on-air-bar" aria-label={station.name}>
            <strong className="radio-bar-title" title={title}>
              {title}
            </strong>
            {indicator}
            <span className="radio-bar-position">
              <span>{formatDuration(position)}</span>
              <span className="radio-bar-progress" aria-hidden="true">
                <span style={{ width: `${duration > 0 ? (position / duration) * 100 : 0}%` }} />
              </span>
              <span>{formatDuration(duration)}</span>
            </span>
            <TransportRow station={station} current={current} busy={busy} t={t} actions={actions} compact />
            <BarMeter bridge={bridge} t={t} />
          </section>
        )}
      </div>
      <section ref={panel} className="panel radio-on-air">
        <div className="radio-player-heading">
          <div>
            <p className="eyebrow">{station.name}</p>
            <h2>{title}</h2>
            <p className="muted">{`${station.network_name ?? '—'} · ${source}`}</p>
          </div>
          {indicator}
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
            <span>{`${t('radio_broadcast_volume')} · ${formatVolume(shownVolume, numbers)}`}</span>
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
        <TransportRow station={station} current={current} busy={busy} t={t} actions={actions} />
      </section>
    </>
  );
}

type TransportProps = Pick<Props, 'station' | 'current' | 'busy' | 't' | 'actions'> & { compact?: boolean };

// The transport buttons; in the bar, as icons named by their texts.
function TransportRow({ station, current, busy, t, actions, compact = false }: TransportProps) {
  const buttons = transport(station, current);
  const button = (key: string, icon: ReactNode, onClick: () => void, disabled: boolean, primary = false) =>
    compact ? (
      <button type="button" className={primary ? 'icon-button primary' : 'icon-button'} aria-label={t(key)} title={t(key)} disabled={disabled} onClick={onClick}>
        {icon}
      </button>
    ) : (
      <button type="button" className={primary ? 'primary' : undefined} disabled={disabled} onClick={onClick}>
        {t(key)}
      </button>
    );
  return (
    <div className="row radio-transport">
      {buttons.pause && button(textKey('pause'), <Pause size={16} />, actions.pause, busy)}
      {buttons.play && button(textKey('play'), <Play size={16} />, actions.play, busy || !buttons.play.enabled)}
      {buttons.automation === 'take_control' && button(textKey('radio_take_control'), <Hand size={16} />, actions.takeControl, busy, true)}
      {buttons.automation === 'return_auto' && button(textKey('radio_return_auto'), <Undo2 size={16} />, actions.returnAuto, busy)}
      {button(textKey('refresh'), <RefreshCw size={16} />, actions.refresh, false)}
    </div>
  );
}

function MeterTrack({ level, label }: { level: TxLevel; label: string }) {
  return (
    <div className="radio-tx-meter-track" role="meter" aria-label={label} aria-valuemin={-60} aria-valuemax={0} aria-valuenow={Number(level.rms.toFixed(1))}>
      <span className="radio-tx-target" />
      <span className="radio-tx-meter-fill" style={{ clipPath: `inset(0 ${100 - meterPercent(level.rms)}% 0 0)` }} />
      <span className="radio-tx-peak" style={{ left: `${meterPercent(level.peak)}%` }} />
    </div>
  );
}

// Redrawn alone on each level, ten times a second while on air.
function TxMeter({ bridge, t }: { bridge: Pick<NativeBridge, 'listenNative'>; t: Translate }) {
  const level = useTxLevel(bridge);
  const numbers = numberStyle(t);
  return (
    <div className="radio-tx-meter">
      <div className="summary-row">
        <span>{t('radio_tx_level')}</span>
        <span>{`${t('radio_tx_rms')} ${formatLevel(level.rms, numbers)} · ${t('radio_tx_peak')} ${formatLevel(level.peak, numbers)}`}</span>
      </div>
      <MeterTrack level={level} label={t('radio_tx_level')} />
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

function BarMeter({ bridge, t }: { bridge: Pick<NativeBridge, 'listenNative'>; t: Translate }) {
  const level = useTxLevel(bridge);
  return (
    <div className="radio-bar-meter">
      <MeterTrack level={level} label={t('radio_tx_level')} />
    </div>
  );
}
