import { ListPlus, Send, Trash2 } from 'lucide-react';
import { memo, useMemo, useRef } from 'react';
import type { Translate } from '../../i18n/table';
import { formatDuration, formatGain, formatSize, numberStyle, type NumberStyle } from './formats';
import type { RadioMedia, RadioRegisseur } from './records';
import { BLOCK_ROWS, blocksOf, useRowBlocks } from './rowBlocks';
import { failureText, type YoutubeImport } from './youtube';

export type LibraryActions = {
  addFile: () => void;
  playNow: (media: RadioMedia) => void;
  addToPlaylist: (media: RadioMedia) => void;
  share: (media: RadioMedia) => void;
  remove: (media: RadioMedia) => void;
  gain: (media: RadioMedia, gainDb: number) => void;
  chooseOperator: (id: string) => void;
};

type Props = {
  media: RadioMedia[];
  current: RadioMedia | null;
  stopped: boolean;
  operators: RadioRegisseur[];
  operator: string;
  targetPlaylist: string;
  busy: boolean;
  youtube: YoutubeImport;
  t: Translate;
  actions: LibraryActions;
};

function sourceText(media: RadioMedia, t: Translate): string {
  if (media.source_type === 'YOUTUBE') return 'YouTube';
  return t(media.source_type === 'SHARED' ? 'radio_source_shared' : 'local_file');
}

export function LibraryPanel({ media, current, stopped, operators, operator, targetPlaylist, busy, youtube, t, actions }: Props) {
  const others = operators.filter((entry) => !entry.is_me);
  // Rows keep one set of handlers, so a long library is not redrawn whole
  // on every change of the console.
  const latest = useRef(actions);
  latest.current = actions;
  const rowActions = useMemo<RowActions>(
    () => ({
      playNow: (item) => latest.current.playNow(item),
      addToPlaylist: (item) => latest.current.addToPlaylist(item),
      share: (item) => latest.current.share(item),
      remove: (item) => latest.current.remove(item),
      gain: (item, gainDb) => latest.current.gain(item, gainDb),
    }),
    [],
  );
  // A thousand media would be tens of thousands of elements to draw and to
  // walk on every frame of the page; only the rows near the view are drawn.
  const table = useRef<HTMLTableElement>(null);
  const rowBlocks = useRowBlocks(table);
  const blocks = useMemo(() => blocksOf(media), [media]);
  const numbers = useMemo(() => numberStyle(t), [t]);
  return (
    <section className="panel stack">
      <div className="row between">
        <div>
          <p className="eyebrow">{t('radio_library')}</p>
          <h2>{t('local_library')}</h2>
        </div>
        <div className="row library-tools">
          {/* Not controlled: a render that lands between a pick and its change
              event would otherwise put the previous choice back first. */}
          <select aria-label={t('radio_select_regisseur')} defaultValue={operator} onChange={(event) => actions.chooseOperator(event.target.value)}>
            <option value="">{t('radio_select_regisseur')}</option>
            {others.map((entry) => (
              <option key={entry.id} value={entry.id}>
                {entry.name}
              </option>
            ))}
          </select>
          <button type="button" disabled={busy} onClick={actions.addFile}>
            {t('add_audio_file')}
          </button>
        </div>
      </div>
      <div className="regisseur-strip">
        <span>{t('radio_regisseurs_label')}</span>
        {operators.map((entry) => (
          <span key={entry.id} className="badge">
            {entry.is_me ? `${entry.name} · ${t('you')}` : entry.name}
          </span>
        ))}
      </div>
      <YoutubeImportForm youtube={youtube} busy={busy} t={t} />
      <div className="media-table-wrap">
        {/* Rows far from the view are not drawn: the counts tell assistive
            technology where each drawn row stands. */}
        <table ref={table} className="network-table media-table" aria-rowcount={media.length > 0 ? media.length + 1 : undefined}>
          <thead>
            <tr aria-rowindex={media.length > 0 ? 1 : undefined}>
              <th>{t('title')}</th>
              <th>{t('source')}</th>
              <th>{t('duration')}</th>
              <th>{t('size')}</th>
              <th title={t('radio_media_gain_help')}>{t('radio_media_gain')}</th>
              <th>{t('actions')}</th>
            </tr>
          </thead>
          {media.length === 0 && (
            <tbody>
              <tr>
                <td colSpan={6}>{t('empty_radio_library')}</td>
              </tr>
            </tbody>
          )}
          {blocks.map((items, block) => (
            <tbody key={block} ref={rowBlocks.body(block)}>
              {rowBlocks.drawn(block) ? (
                items.map((item, at) => {
                  const isCurrent = current?.id === item.id;
                  return (
                    <MediaRow
                      key={item.id}
                      item={item}
                      rowIndex={block * BLOCK_ROWS + at + 2}
                      isCurrent={isCurrent}
                      deletable={!busy && !(isCurrent && !stopped)}
                      busy={busy}
                      canAdd={targetPlaylist !== ''}
                      canShare={operator !== ''}
                      numbers={numbers}
                      t={t}
                      actions={rowActions}
                    />
                  );
                })
              ) : (
                <tr aria-hidden="true">
                  <td colSpan={6} className="media-rows-later" style={{ height: rowBlocks.height(block, items.length) }} />
                </tr>
              )}
            </tbody>
          ))}
        </table>
      </div>
    </section>
  );
}

type RowActions = Pick<LibraryActions, 'playNow' | 'addToPlaylist' | 'share' | 'remove' | 'gain'>;

type RowProps = {
  item: RadioMedia;
  // The row's place in the whole table, the header being 1.
  rowIndex: number;
  isCurrent: boolean;
  deletable: boolean;
  busy: boolean;
  canAdd: boolean;
  canShare: boolean;
  numbers: NumberStyle;
  t: Translate;
  actions: RowActions;
};

const MediaRow = memo(function MediaRow({ item, rowIndex, isCurrent, deletable, busy, canAdd, canShare, numbers, t, actions }: RowProps) {
  return (
    <tr aria-rowindex={rowIndex}>
      <td>
        {item.title} {isCurrent && <span className="gold">{t('current')}</span>}
      </td>
      <td>{sourceText(item, t)}</td>
      <td className="media-figure">{formatDuration(item.duration_ms)}</td>
      <td className="media-figure">{formatSize(item.file_size, numbers)}</td>
      <td>
        <label className="media-gain-control">
          <input
            type="range"
            aria-label={`${t('radio_media_gain')} · ${item.title}`}
            min={-12}
            max={12}
            step={1}
            value={item.gain_db ?? 0}
            onChange={(event) => actions.gain(item, Number(event.target.value))}
          />
          <span>{formatGain(item.gain_db)}</span>
        </label>
      </td>
      <td>
        {/* Icons beside the one worded action keep a row on one line. */}
        <div className="media-actions">
          <button type="button" className="primary" disabled={busy} onClick={() => actions.playNow(item)}>
            {t('play_now')}
          </button>
          <button
            type="button"
            className="icon-button"
            aria-label={t('radio_add_to_playlist')}
            title={t('radio_add_to_playlist')}
            disabled={busy || !canAdd}
            onClick={() => actions.addToPlaylist(item)}
          >
            <ListPlus size={16} />
          </button>
          <button
            type="button"
            className="icon-button"
            aria-label={t('radio_share')}
            title={t('radio_share')}
            disabled={busy || !canShare}
            onClick={() => actions.share(item)}
          >
            <Send size={16} />
          </button>
          <button
            type="button"
            className="icon-button danger"
            aria-label={t('delete')}
            title={t('delete')}
            disabled={!deletable}
            onClick={() => actions.remove(item)}
          >
            <Trash2 size={16} />
          </button>
        </div>
      </td>
    </tr>
  );
});

function YoutubeImportForm({ youtube, busy, t }: { youtube: YoutubeImport; busy: boolean; t: Translate }) {
  const { analysis, analysing, bulk } = youtube;
  return (
    <div className="youtube-import">
      <div className="row">
        <input
          type="url"
          aria-label="YouTube"
          placeholder="https://www.youtube.com/watch?v=…"
          value={youtube.address}
          disabled={analysing || bulk || busy}
          onChange={(event) => youtube.setAddress(event.target.value)}
        />
        <button
          type="button"
          className="youtube-analysis-button"
          disabled={busy || analysing || bulk || !youtube.address.trim()}
          onClick={() => void youtube.analyze()}
        >
          {analysing && !youtube.dialogOpen && <span className="analysis-spinner" role="status" aria-label={t('youtube_analyzing')} />}
          {t('analyze')}
        </button>
      </div>
      {youtube.failureCode && (
        <p className="youtube-failure" role="alert">
          {failureText(t, youtube.failureCode)}
        </p>
      )}
      {analysis && (
        <div className="youtube-preview">
          <strong>{analysis.title}</strong>
          <div className="row between">
            <span className="muted">
              {`${analysis.is_playlist ? `${analysis.entry_count} ${t('items')} · ` : ''}${formatDuration(analysis.duration_ms)} · ${t('best_audio')}`}
            </span>
            <button
              type="button"
              className="primary"
              disabled={busy || bulk}
              onClick={() => (analysis.is_playlist ? youtube.openDialog() : void youtube.downloadAll())}
            >
              {t('preload')}
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
