// The page drawn as a compact heads-up view of the joined networks, for a
// small always-on-top window. Fed by the controller's overlay feed.
import { RadioTower, Users } from 'lucide-react';
import { useEffect, useRef, type CSSProperties, type PointerEvent } from 'react';
import type { ResizeDirection } from '../../bridge/window';
import { shownQuality } from '../../controller/derived';
import { useController } from '../useController';
import { backgroundWithAlpha, overlayOptions, overlayRows, shortName } from './overlayLook';
import { ContentHeightReporter, reportGeometry } from './reporting';
import './overlayHud.css';

const QUALITY_TEXT: Record<number, string> = { 1: 'quality_low', 2: 'quality_moderate', 3: 'quality_optimal' };
const CORNERS: [string, ResizeDirection][] = [
  ['northwest', 'NorthWest'],
  ['northeast', 'NorthEast'],
  ['southwest', 'SouthWest'],
  ['southeast', 'SouthEast'],
];

export function OverlayHud() {
  const { controller, state, t } = useController();
  const options = overlayOptions(state.preferences);
  const { locked } = options;
  const native = controller.mode.nativeAvailable;
  const content = useRef<HTMLDivElement>(null);
  const heights = useRef<ContentHeightReporter | null>(null);
  heights.current ??= new ContentHeightReporter((command, args) => controller.bridge.callNative(command, args));

  useEffect(() => {
    if (!native || locked) return;
    return reportGeometry(controller.pageWindow(), (command, args) => controller.bridge.callNative(command, args));
  }, [controller, native, locked]);

  const { height, width, text_scale: textScale } = options;
  useEffect(() => {
    const reporter = heights.current!;
    const block = content.current;
    if (!native || !locked || !block) {
      reporter.reset();
      return;
    }
    const measure = () => reporter.schedule(block, height);
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    observer?.observe(block);
    measure();
    return () => {
      observer?.disconnect();
      reporter.reset();
    };
  }, [native, locked, height, width, textScale]);

  const withWindow = (action: (win: Awaited<ReturnType<typeof controller.pageWindow>>) => Promise<void>) =>
    void controller.pageWindow().then(action).catch(() => {});
  const startDrag = () => withWindow((win) => win.startDragging());
  const startResize = (event: PointerEvent, direction: ResizeDirection) => {
    event.stopPropagation();
    withWindow((win) => win.startResizeDragging(direction));
  };

  const quality = shownQuality({ ...state, diagnostics: null });
  const style = {
    background: options.show_background ? backgroundWithAlpha(options.background, options.opacity) : 'transparent',
    borderColor: options.show_border ? options.border : 'transparent',
    color: options.text,
    fontFamily: options.font,
    '--overlay-text': options.text,
    '--overlay-border': options.border,
    '--overlay-text-scale': String(options.text_scale),
  } as CSSProperties;
  const rows = overlayRows(state);

  return (
    <div
      className={locked ? 'overlay standard' : 'overlay standard customizing'}
      style={style}
      onPointerDown={locked ? undefined : startDrag}
    >
      {!locked &&
        CORNERS.map(([name, direction]) => (
          <span
            key={name}
            className={`overlay-resize-handle ${name}`}
            aria-hidden="true"
            onPointerDown={(event) => startResize(event, direction)}
          />
        ))}
      <div className="overlay-content" ref={content}>
        <div className="overlay-heading row between">
          <span>
            <strong>ZORVEL </strong>
            {`· ${state.hudOrganization}`}
          </span>
          <span
            className={`quality-bars quality-${quality}`}
            title={t(QUALITY_TEXT[quality]!)}
            aria-label={t(QUALITY_TEXT[quality]!)}
          >
            {[1, 2, 3].map((mark) => (
              <i key={mark} className={mark <= quality ? 'lit' : undefined} />
            ))}
          </span>
        </div>
        {rows.length === 0 ? (
          <small>{t('no_joined_networks')}</small>
        ) : (
          <div className="overlay-network-list">
            {rows.map((row) => (
              <div
                key={row.network.id}
                className={['overlay-network', row.selected ? 'selected' : '', row.tx ? 'tx' : row.rx ? 'rx' : '']
                  .filter(Boolean)
                  .join(' ')}
              >
                <RadioTower size={15} />
                <span className="overlay-network-name" title={row.network.name}>
                  {shortName(row.network.name ?? '')}
                </span>
                {row.speakers.length > 0 && <small>{row.speakers.join(', ')}</small>}
                <span>{row.tx ? 'TX' : row.rx ? 'RX' : '·'}</span>
                <span className="overlay-member-count">
                  <Users size={12} />
                  {row.network.participant_count ?? 0}
                </span>
              </div>
            ))}
          </div>
        )}
      </div>
    </div>
  );
}
