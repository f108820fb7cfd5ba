import { Check, X } from 'lucide-react';
import type { Translate } from '../../i18n/table';
import { useEscape } from '../common/useEscape';
import { formatDuration } from './formats';
import { entryKey, failureText, type YoutubeImport } from './youtube';

function Spinner({ label }: { label: string }) {
  return <span className="analysis-spinner" role="status" aria-label={label} />;
}

// The videos of a playlist as the analysis finds them, each preloadable.
export function YoutubeDialog({ youtube, busy, t }: { youtube: YoutubeImport; busy: boolean; t: Translate }) {
  const { entries, entryStates, analysing, bulk } = youtube;
  useEscape(youtube.dialogOpen ? youtube.closeDialog : null);
  if (!youtube.dialogOpen) return null;
  const anyLoading = Object.values(entryStates).includes('loading');
  const done = entries.filter((entry) => entryStates[entryKey(entry)] === 'done').length;
  const left = entries.some((entry) => entry.url && entryStates[entryKey(entry)] !== 'done');
  return (
    <div className="modal-backdrop">
      <div className="panel modal youtube-playlist-modal" role="dialog" aria-modal="true" aria-labelledby="youtube-playlist-title">
        <div className="row between">
          <div>
            <p className="eyebrow">{t('youtube_playlist_analysis')}</p>
            <h2 id="youtube-playlist-title">{youtube.playlistTitle || t('youtube_playlist_videos')}</h2>
          </div>
          <button type="button" className="icon-button" aria-label={t('close')} onClick={youtube.closeDialog}>
            <X size={18} />
          </button>
        </div>
        <p className="muted">{analysing ? t('youtube_playlist_analysis_help') : `${entries.length} ${t('items')}`}</p>
        <ul className="youtube-playlist-list" aria-live="polite">
          {entries.map((entry, position) => {
            const key = entryKey(entry);
            const state = entryStates[key];
            const loading = state === 'loading';
            return (
              <li key={key} className="youtube-playlist-entry">
                <span className="youtube-entry-state">
                  {analysing || loading ? (
                    <Spinner label={t(loading ? 'youtube_preloading' : 'youtube_analyzing')} />
                  ) : (
                    <Check size={14} />
                  )}
                </span>
                <span>
                  <span className="youtube-entry-index">{entry.index || position + 1}</span> {entry.title}
                </span>
                <small className="muted">{formatDuration(entry.duration_ms)}</small>
                {!analysing && (
                  <button
                    type="button"
                    className={
                      state === 'done'
                        ? 'small-button youtube-entry-download ok'
                        : state === 'error'
                          ? 'small-button youtube-entry-download danger'
                          : 'small-button youtube-entry-download'
                    }
                    disabled={busy || bulk || !entry.url || anyLoading || state === 'done'}
                    onClick={() => void youtube.preloadOne(entry)}
                  >
                    {t(loading ? 'youtube_preloading' : state === 'done' ? 'youtube_preloaded' : 'preload')}
                  </button>
                )}
              </li>
            );
          })}
        </ul>
        {analysing && entries.length === 0 && (
          <div className="youtube-playlist-empty">
            <Spinner label={t('youtube_analyzing')} /> {t('youtube_analyzing')}
          </div>
        )}
        {youtube.failureCode && (
          <p className="youtube-failure" role="alert">
            {failureText(t, youtube.failureCode)}
          </p>
        )}
        {!analysing && (
          <div className="youtube-playlist-actions">
            <span className="muted">{`${done} / ${entries.length} · ${t('youtube_preloaded')}`}</span>
            <button type="button" onClick={youtube.closeDialog}>
              {t('close')}
            </button>
            <button type="button" className="primary" disabled={busy || bulk || !left} onClick={() => void youtube.downloadAll()}>
              {bulk && <Spinner label={t('youtube_preloading')} />} {t('download_all')}
            </button>
          </div>
        )}
      </div>
    </div>
  );
}
