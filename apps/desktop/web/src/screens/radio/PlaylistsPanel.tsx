import { ArrowDown, ArrowUp, Trash2, X } from 'lucide-react';
import { useState } from 'react';
import type { Translate } from '../../i18n/table';
import { formatDuration } from './formats';
import type { RadioMedia, RadioPlaylist } from './records';

export type PlaylistActions = {
  // Whether the playlist was created.
  create: (name: string) => Promise<boolean>;
  save: (playlist: RadioPlaylist, change: Partial<Pick<RadioPlaylist, 'items' | 'repeat'>>) => void;
  play: (playlist: RadioPlaylist, index: number) => void;
  remove: (playlist: RadioPlaylist) => void;
  target: (id: string) => void;
  toggle: (id: string) => void;
};

type Props = {
  playlists: RadioPlaylist[];
  media: RadioMedia[];
  target: string;
  expanded: ReadonlySet<string>;
  busy: boolean;
  t: Translate;
  actions: PlaylistActions;
};

function moved(items: readonly string[], from: number, to: number): string[] {
  const next = [...items];
  [next[from], next[to]] = [next[to]!, next[from]!];
  return next;
}

export function PlaylistsPanel({ playlists, media, target, expanded, busy, t, actions }: Props) {
  const [name, setName] = useState('');
  // A failed creation keeps the typed name for another try.
  const create = () => void actions.create(name.trim()).then((created) => created && setName(''));
  return (
    <section className="panel stack">
      <div className="row between">
        <div>
          <p className="eyebrow">{t('radio_playlists')}</p>
          <h2>{t('local_playlists')}</h2>
        </div>
        <span className="badge">{t('local_only')}</span>
      </div>
      <p className="muted">{t('playlist_local_help')}</p>
      <div className="row playlist-create">
        <input aria-label={t('radio_playlist_name')} placeholder={t('radio_playlist_name')} value={name} onChange={(event) => setName(event.target.value)} />
        <button type="button" disabled={busy || !name.trim()} onClick={create}>
          {t('radio_create_playlist')}
        </button>
        <select aria-label={t('radio_add_to_playlist')} value={target} onChange={(event) => actions.target(event.target.value)}>
          <option value="">{t('radio_add_to_playlist')}</option>
          {playlists.map((playlist) => (
            <option key={playlist.id} value={playlist.id}>
              {playlist.name}
            </option>
          ))}
        </select>
      </div>
      {playlists.length === 0 && <p className="muted">{t('empty_playlists')}</p>}
      {playlists.map((playlist) => (
        <div key={playlist.id} className="panel playlist-card">
          <div className="playlist-head">
            <button type="button" className="playlist-title" aria-expanded={expanded.has(playlist.id)} onClick={() => actions.toggle(playlist.id)}>
              {playlist.name} <small className="muted">{`${playlist.items.length} ${t('items')}`}</small>
            </button>
            <div className="row">
              <label className="compact-check">
                <input
                  type="checkbox"
                  checked={playlist.repeat}
                  onChange={(event) => actions.save(playlist, { repeat: event.target.checked })}
                />
                {t('radio_repeat_playlist')}
              </label>
              <button type="button" className="primary" disabled={busy || playlist.items.length === 0} onClick={() => actions.play(playlist, 0)}>
                {t('radio_play_playlist')}
              </button>
              <button type="button" className="icon-button danger" aria-label={t('delete')} title={t('delete')} disabled={busy} onClick={() => actions.remove(playlist)}>
                <Trash2 size={16} />
              </button>
            </div>
          </div>
          {expanded.has(playlist.id) &&
            (playlist.items.length === 0 ? (
              <p className="muted">{t('radio_playlist_empty')}</p>
            ) : (
              <ol className="playlist-items">
                {playlist.items.map((id, index) => {
                  const item = media.find((entry) => entry.id === id);
                  const last = index === playlist.items.length - 1;
                  return (
                    <li key={`${index}:${id}`} className="playlist-item">
                      <span>
                        {`${index + 1}. ${item?.title ?? t('radio_media_not_found')}`}{' '}
                        <small className="muted">{formatDuration(item?.duration_ms)}</small>
                      </span>
                      <div className="row">
                        <button type="button" className="icon-button" aria-label={t('move_up')} title={t('move_up')} disabled={busy || index === 0} onClick={() => actions.save(playlist, { items: moved(playlist.items, index, index - 1) })}>
                          <ArrowUp size={16} />
                        </button>
                        <button type="button" className="icon-button" aria-label={t('move_down')} title={t('move_down')} disabled={busy || last} onClick={() => actions.save(playlist, { items: moved(playlist.items, index, index + 1) })}>
                          <ArrowDown size={16} />
                        </button>
                        {item && (
                          <button type="button" className="small-button" disabled={busy} onClick={() => actions.play(playlist, index)}>
                            {t('play_now')}
                          </button>
                        )}
                        <button type="button" className="icon-button" aria-label={t('remove')} title={t('remove')} disabled={busy} onClick={() => actions.save(playlist, { items: playlist.items.filter((_, at) => at !== index) })}>
                          <X size={16} />
                        </button>
                      </div>
                    </li>
                  );
                })}
              </ol>
            ))}
        </div>
      ))}
    </section>
  );
}
