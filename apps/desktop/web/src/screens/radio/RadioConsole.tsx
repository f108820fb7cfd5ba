// The radio page: what is on air and its controls, the local library with
// YouTube import, local playlists played in sequence, and media transfers
// between operators. All its state ends when the page is left.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { NativeBridge } from '../../bridge/nativeBridge';
import { Poll } from '../../controller/poll';
import type { Translate } from '../../i18n/table';
import { clamp } from './formats';
import { LibraryPanel, type LibraryActions } from './LibraryPanel';
import { useNativeEvent } from './nativeEvent';
import { OnAirPanel, type OnAirActions } from './OnAirPanel';
import { advance, type PlaylistRun } from './playlistRun';
import { PlaylistsPanel, type PlaylistActions } from './PlaylistsPanel';
import {
  EMPTY_LIBRARY,
  type RadioLibrary,
  type RadioMedia,
  type RadioPlaylist,
  type RadioRegisseur,
  type RadioTransfer,
  type Station,
} from './records';
import { currentMedia, ownBroadcast, shownPosition, type ProgressOverride } from './station';
import { TransferDialog, TransfersPanel, type TransferDialogState } from './TransfersPanel';
import { YoutubeDialog } from './YoutubeDialog';
import { useYoutubeImport } from './youtube';
import './radio.css';

export const TRANSFER_POLL_MS = 5_000;

export type RadioConsoleProps = {
  station: Station | null;
  broadcastVolume: number;
  t: Translate;
  bridge: Pick<NativeBridge, 'callNative' | 'listenNative'>;
  reportError: (failure: unknown) => void;
  refreshStation: () => Promise<void>;
  setBroadcastVolume: (volume: number) => Promise<unknown>;
  // The window is on screen; the transfers are polled only then.
  shown?: boolean;
};

export function RadioConsole({
  station,
  broadcastVolume,
  t,
  bridge,
  reportError,
  refreshStation,
  setBroadcastVolume,
  shown = true,
}: RadioConsoleProps) {
  const [library, setLibraryValue] = useState<RadioLibrary>(EMPTY_LIBRARY);
  const [operators, setOperators] = useState<RadioRegisseur[]>([]);
  const [transfers, setTransfers] = useState<RadioTransfer[]>([]);
  const [operator, setOperator] = useState('');
  const [targetPlaylist, setTargetPlaylist] = useState('');
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const [busy, setBusy] = useState(false);
  const [volume, setVolume] = useState(() => clamp(broadcastVolume, 0, 2, 1));
  const [transfer, setTransfer] = useState<TransferDialogState | null>(null);
  const [override, setOverride] = useState<ProgressOverride | null>(null);
  const [drag, setDrag] = useState<number | null>(null);
  const libraryNow = useRef<RadioLibrary>(EMPTY_LIBRARY);
  const stationNow = useRef(station);
  stationNow.current = station;
  const run = useRef<PlaylistRun | null>(null);
  const gains = useRef(new Map<string, Promise<unknown>>());
  const mounted = useRef(true);
  const transfersPoll = useRef<Poll | null>(null);

  // Reloads overlap (the one on arrival, the one after each action, the
  // transfers' poll) and their replies come back in any order: a list takes
  // only a reply asked after the one it shows, so an older one never hides
  // what a newer one brought.
  const asked = useRef(0);
  const shownAsked = useRef({ library: 0, operators: 0, transfers: 0 });
  const newer = (list: keyof typeof shownAsked.current, ticket: number) => {
    if (!mounted.current || ticket < shownAsked.current[list]) return false;
    shownAsked.current[list] = ticket;
    return true;
  };

  const setLibrary = (next: RadioLibrary) => {
    libraryNow.current = next;
    setLibraryValue(next);
  };

  useEffect(() => setVolume(clamp(broadcastVolume, 0, 2, 1)), [broadcastVolume]);
  // An operator who left the list is chosen no more; the select has dropped
  // the option already.
  useEffect(() => {
    if (operator !== '' && !operators.some((entry) => entry.id === operator && !entry.is_me)) setOperator('');
  }, [operators, operator]);
  useEffect(() => setDrag(null), [station?.id, station?.revision]);

  const loadTransfers = useCallback(() => {
    const ticket = ++asked.current;
    return bridge.callNative<RadioTransfer[]>('radio_incoming_transfers').then((list) => {
      if (newer('transfers', ticket)) setTransfers(Array.isArray(list) ? list : []);
    });
  }, [bridge]);

  const reload = useCallback(async () => {
    const ticket = ++asked.current;
    const results = await Promise.allSettled([
      bridge.callNative<RadioLibrary>('radio_library').then((reply) => {
        if (newer('library', ticket)) setLibrary({ media: reply?.media ?? [], playlists: reply?.playlists ?? [] });
      }),
      bridge.callNative<RadioRegisseur[]>('radio_regisseurs').then((list) => {
        if (newer('operators', ticket)) setOperators(Array.isArray(list) ? list : []);
      }),
      loadTransfers(),
    ]);
    const failed = results.find((result) => result.status === 'rejected');
    if (failed && mounted.current) reportError(failed.reason);
  }, [bridge, loadTransfers, reportError]);

  useEffect(() => {
    mounted.current = true;
    void reload();
    const poll = new Poll(() => loadTransfers().catch(() => {}), { kind: 'every', first: TRANSFER_POLL_MS, period: TRANSFER_POLL_MS });
    transfersPoll.current = poll;
    return () => {
      mounted.current = false;
      poll.stop();
    };
  }, [reload, loadTransfers]);
  useEffect(() => {
    if (shown) transfersPoll.current?.want(true);
    else transfersPoll.current?.pause();
  }, [shown, reload, loadTransfers]);

  // The station refresh and the full reload after an action; a failed
  // refresh is reported and the lists are reloaded all the same.
  const refreshAll = async () => {
    try {
      await refreshStation();
    } catch (failure) {
      if (mounted.current) reportError(failure);
    }
    await reload();
  };

  // The console's own runner: one user action at a time, then a fresh view.
  const runner = async (action?: () => Promise<unknown>) => {
    setBusy(true);
    try {
      if (action) await action();
    } catch (failure) {
      reportError(failure);
    }
    await refreshAll();
    if (mounted.current) setBusy(false);
  };

  const pendingGain = (mediaId: string) => (gains.current.get(mediaId) ?? Promise.resolve()).catch(() => {});

  const play = async (mediaId: string) => {
    setOverride(null);
    await pendingGain(mediaId);
    await bridge.callNative('radio_play', { mediaId });
  };

  const setGain = (media: RadioMedia, value: number) => {
    const gainDb = clamp(value, -12, 12, 0);
    const shown = libraryNow.current;
    // The edit is newer than any reply still on its way.
    shownAsked.current.library = ++asked.current;
    setLibrary({ ...shown, media: shown.media.map((item) => (item.id === media.id ? { ...item, gain_db: gainDb } : item)) });
    const queue = gains.current;
    const call = (queue.get(media.id) ?? Promise.resolve())
      .catch(() => {})
      .then(() => bridge.callNative('radio_set_media_gain', { id: media.id, gainDb }));
    queue.set(media.id, call);
    call
      .catch((failure) => {
        reportError(failure);
        return reload();
      })
      .finally(() => {
        if (queue.get(media.id) === call) queue.delete(media.id);
      });
  };

  const playPlaylist = (playlist: RadioPlaylist, index: number) =>
    runner(async () => {
      if (playlist.items.length === 0) throw new Error('radio_playlist_empty');
      const media = libraryNow.current.media.find((item) => item.id === playlist.items[index]);
      if (!media) throw new Error('radio_media_not_found');
      run.current = { playlistId: playlist.id, index, repeat: playlist.repeat };
      await play(media.id);
    });

  const savePlaylist = (playlist: RadioPlaylist, change: Partial<Pick<RadioPlaylist, 'items' | 'repeat'>> = {}) =>
    runner(() =>
      bridge.callNative('radio_save_playlist', {
        id: playlist.id,
        name: playlist.name,
        items: change.items ?? playlist.items,
        repeat: change.repeat ?? playlist.repeat,
      }),
    );

  const startTransfer = async (dialog: TransferDialogState, send: () => Promise<unknown>) => {
    setTransfer(dialog);
    setBusy(true);
    try {
      await send();
      setTransfer((shown) => shown && { ...shown, bytes: shown.total, phase: 'complete' });
    } catch (failure) {
      setTransfer((shown) => shown && { ...shown, phase: 'error' });
      reportError(failure);
      if (mounted.current) setBusy(false);
      return;
    }
    // The transfer is done whatever the refresh after it meets.
    await refreshAll();
    if (mounted.current) setBusy(false);
  };

  useNativeEvent(bridge, 'radio-progress', (payload) => {
    const shown = stationNow.current;
    if (!ownBroadcast(shown, payload.revision)) return;
    const media = libraryNow.current.media.find((item) => item.id === payload.media_id);
    if (!media || media.sha256 !== shown.current_media_hash || typeof payload.position_ms !== 'number') return;
    setOverride({ stationId: shown.id, revision: payload.revision, position: payload.position_ms });
  });

  useNativeEvent(bridge, 'radio-media-ended', (payload) => {
    const playing = run.current;
    if (!playing || !ownBroadcast(stationNow.current, payload.revision)) return;
    const next = advance(playing, libraryNow.current, payload.media_id);
    if (next.kind === 'ignore') return;
    if (next.kind === 'end') {
      run.current = null;
      return;
    }
    run.current = next.run;
    bridge
      .callNative('radio_play', { mediaId: next.media.id })
      .then(() => refreshStation())
      .catch((failure) => {
        run.current = null;
        reportError(failure);
      });
  });

  useNativeEvent(bridge, 'radio-transfer-progress', (payload) => {
    setTransfer((shown) => {
      if (!shown || payload.direction !== shown.direction) return shown;
      const id = typeof payload.transfer_id === 'string' ? payload.transfer_id : null;
      if (shown.transferId && id && shown.transferId !== id) return shown;
      const total = typeof payload.total === 'number' && payload.total > 0 ? payload.total : shown.total;
      return {
        ...shown,
        transferId: id ?? shown.transferId,
        filename: typeof payload.filename === 'string' && payload.filename ? payload.filename : shown.filename,
        bytes: typeof payload.bytes === 'number' ? payload.bytes : shown.bytes,
        total,
        phase: typeof payload.phase === 'string' ? payload.phase : shown.phase,
      };
    });
  });

  const youtube = useYoutubeImport({ bridge, reload });

  const current = useMemo(() => (station ? currentMedia(station, library.media) : null), [station, library.media]);
  // A deleted playlist is no longer a target.
  const target = library.playlists.some((playlist) => playlist.id === targetPlaylist) ? targetPlaylist : '';

  if (!station) {
    return (
      <div className="radio-console">
        <section className="panel radio-empty">
          <h2>{t('radio')}</h2>
          <p>{t('radio_not_configured')}</p>
        </section>
      </div>
    );
  }

  // Taking the station or handing it back ends a playlist run.
  const handOver = (command: string) => {
    run.current = null;
    void runner(() => bridge.callNative(command));
  };

  const onAir: OnAirActions = {
    seek: (positionMs) => runner(() => bridge.callNative('radio_seek', { positionMs: Math.round(positionMs) })),
    volume: (linear) => {
      setVolume(linear);
      setBroadcastVolume(linear).catch(reportError);
    },
    play: () =>
      void runner(() => (station.playback_state === 'PAUSED' ? bridge.callNative('radio_resume') : current ? play(current.id) : Promise.resolve())),
    pause: () => void runner(() => bridge.callNative('radio_pause')),
    takeControl: () => handOver('radio_takeover'),
    returnAuto: () => handOver('radio_return_auto'),
    refresh: () => void runner(),
  };

  const libraryActions: LibraryActions = {
    addFile: () =>
      void runner(async () => {
        const path = await bridge.callNative<string | null>('radio_choose_file');
        if (path) await bridge.callNative('radio_import_file', { path });
      }),
    playNow: (media) => {
      run.current = null;
      void runner(() => play(media.id));
    },
    addToPlaylist: (media) => {
      const playlist = libraryNow.current.playlists.find((entry) => entry.id === target);
      if (!playlist) return;
      const items = playlist.items.includes(media.id) ? playlist.items : [...playlist.items, media.id];
      void savePlaylist(playlist, { items });
    },
    share: (media) => {
      const recipient = operators.find((entry) => entry.id === operator);
      if (!recipient) {
        reportError('radio_select_regisseur');
        return;
      }
      const dialog: TransferDialogState = {
        direction: 'upload',
        transferId: null,
        filename: media.original_filename || media.title,
        peer: recipient.name,
        bytes: 0,
        total: media.file_size ?? 0,
        phase: 'preparing',
      };
      void startTransfer(dialog, () => bridge.callNative('radio_share_media', { mediaId: media.id, recipientUserId: recipient.id }));
    },
    remove: (media) => void runner(() => bridge.callNative('radio_remove_media', { id: media.id })),
    gain: setGain,
    chooseOperator: setOperator,
  };

  const playlistActions: PlaylistActions = {
    create: async (name) => {
      let created = false;
      await runner(async () => {
        const saved = await bridge.callNative<RadioPlaylist>('radio_save_playlist', { id: null, name, items: [], repeat: false });
        created = true;
        if (saved?.id) {
          setTargetPlaylist(saved.id);
          setExpanded((open) => new Set(open).add(saved.id));
        }
      });
      return created;
    },
    save: (playlist, change) => void savePlaylist(playlist, change),
    play: (playlist, index) => void playPlaylist(playlist, index),
    remove: (playlist) =>
      void runner(async () => {
        if (run.current?.playlistId === playlist.id) run.current = null;
        await bridge.callNative('radio_delete_playlist', { id: playlist.id });
      }),
    target: setTargetPlaylist,
    toggle: (id) =>
      setExpanded((open) => {
        const next = new Set(open);
        if (!next.delete(id)) next.add(id);
        return next;
      }),
  };

  const receive = (incoming: RadioTransfer) =>
    void startTransfer(
      {
        direction: 'download',
        transferId: incoming.id,
        filename: incoming.filename,
        peer: incoming.sender_name,
        bytes: 0,
        total: incoming.size_bytes,
        phase: 'preparing',
      },
      () => bridge.callNative('radio_receive_transfer', { transferId: incoming.id }),
    );

  return (
    <div className="radio-console">
      <OnAirPanel
        station={station}
        current={current}
        position={shownPosition(station, override, drag)}
        setDrag={setDrag}
        volume={volume}
        bridge={bridge}
        busy={busy}
        t={t}
        actions={onAir}
      />
      <LibraryPanel
        media={library.media}
        current={current}
        stopped={station.playback_state === 'STOPPED'}
        operators={operators}
        operator={operator}
        targetPlaylist={target}
        busy={busy}
        youtube={youtube}
        t={t}
        actions={libraryActions}
      />
      <PlaylistsPanel
        playlists={library.playlists}
        media={library.media}
        target={target}
        expanded={expanded}
        busy={busy}
        t={t}
        actions={playlistActions}
      />
      <TransfersPanel transfers={transfers} busy={busy} t={t} receive={receive} />
      <YoutubeDialog youtube={youtube} busy={busy} t={t} />
      {transfer && <TransferDialog dialog={transfer} t={t} close={() => setTransfer(null)} />}
    </div>
  );
}
