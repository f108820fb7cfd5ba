// A YouTube analysis and the downloads made from it. Each analysis has its
// own id, so a late reply or event of an earlier one is dropped.
import { useCallback, useRef, useState } from 'react';
import { errorCode, type NativeBridge } from '../../bridge/nativeBridge';
import type { Translate } from '../../i18n/table';
import { useNativeEvent } from './nativeEvent';
import type { RadioMedia, RadioPlaylist, YoutubeEntry, YoutubeMetadata } from './records';

export type EntryState = 'loading' | 'done' | 'error';

// A failure's text as the page's banner words it.
export function failureText(t: Translate, code: string): string {
  const key = `error_${code}`;
  const text = t(key);
  return text !== key ? text : t(code === 'native_required' ? 'native_required' : 'error_request_failed');
}

export function entryKey(entry: YoutubeEntry): string {
  return `${entry.index}:${entry.id ?? ''}`;
}

function hasListParameter(address: string): boolean {
  try {
    return new URL(address).searchParams.has('list');
  } catch {
    return false;
  }
}

// The entry replaces the one of the same id or the same index; otherwise it
// is added in index order.
export function mergeEntry(entries: readonly YoutubeEntry[], entry: YoutubeEntry): YoutubeEntry[] {
  const at = entries.findIndex((known) => (entry.id !== null && known.id === entry.id) || known.index === entry.index);
  if (at >= 0) return entries.map((known, index) => (index === at ? entry : known));
  return [...entries, entry].sort((a, b) => (a.index || 0) - (b.index || 0));
}

type Deps = {
  bridge: Pick<NativeBridge, 'callNative' | 'listenNative'>;
  reload: () => Promise<void>;
};

// Failures are shown beside the address field (and in the playlist dialog),
// where the user is looking, not in the page's banner.
export function useYoutubeImport({ bridge, reload }: Deps) {
  const [address, setAddressValue] = useState('');
  const [analysis, setAnalysis] = useState<YoutubeMetadata | null>(null);
  const [analysing, setAnalysing] = useState(false);
  const [entries, setEntriesValue] = useState<YoutubeEntry[]>([]);
  const [playlistTitle, setPlaylistTitle] = useState('');
  const [dialogOpen, setDialogOpen] = useState(false);
  const [entryStates, setEntryStates] = useState<Record<string, EntryState>>({});
  const [bulk, setBulkValue] = useState(false);
  const [failureCode, setFailureCode] = useState<string | null>(null);
  const analysisId = useRef<string | null>(null);
  const dismissed = useRef(false);
  const downloaded = useRef<Record<string, string[]>>({});
  const createdPlaylist = useRef<string | null>(null);
  const entriesNow = useRef<YoutubeEntry[]>([]);
  const bulkNow = useRef(false);

  const setEntries = (next: YoutubeEntry[]) => {
    entriesNow.current = next;
    setEntriesValue(next);
  };
  const setBulk = (value: boolean) => {
    bulkNow.current = value;
    setBulkValue(value);
  };
  const mark = (key: string, state: EntryState) => setEntryStates((states) => ({ ...states, [key]: state }));

  useNativeEvent(bridge, 'youtube-analysis-progress', (record) => {
      if (!analysisId.current || record.analysis_id !== analysisId.current || record.is_playlist !== true) return;
      if (!dismissed.current) setDialogOpen(true);
      if (typeof record.playlist_title === 'string' && record.playlist_title) setPlaylistTitle(record.playlist_title);
      if (record.entry && typeof record.entry === 'object') setEntries(mergeEntry(entriesNow.current, record.entry as YoutubeEntry));
  });

  const showFailure = (failed: unknown) => setFailureCode(errorCode(failed));

  const setAddress = (value: string) => {
    setAddressValue(value);
    setAnalysis(null);
    setFailureCode(null);
  };

  const analyze = async () => {
    const url = address.trim();
    if (!url || analysisId.current || bulkNow.current) return;
    const id = crypto.randomUUID();
    analysisId.current = id;
    dismissed.current = false;
    downloaded.current = {};
    createdPlaylist.current = null;
    setAnalysis(null);
    setEntries([]);
    setEntryStates({});
    setPlaylistTitle('');
    setFailureCode(null);
    setAnalysing(true);
    if (hasListParameter(url)) setDialogOpen(true);
    try {
      const reply = await bridge.callNative<YoutubeMetadata | null>('radio_youtube_metadata', { url, analysisId: id });
      if (analysisId.current !== id) return;
      if (!reply || typeof reply !== 'object') throw new Error('youtube_metadata_failed');
      setAnalysis(reply);
      setEntries(Array.isArray(reply.entries) ? reply.entries : []);
      setPlaylistTitle(reply.title ?? '');
      setDialogOpen(reply.is_playlist === true && !dismissed.current);
    } catch (failure) {
      if (analysisId.current !== id) return;
      setDialogOpen(false);
      showFailure(failure);
    } finally {
      if (analysisId.current === id) {
        analysisId.current = null;
        setAnalysing(false);
      }
    }
  };

  // A failure marks only this entry; the caller goes on.
  const preloadEntry = async (entry: YoutubeEntry) => {
    const key = entryKey(entry);
    if (!entry.url || downloaded.current[key]) return;
    mark(key, 'loading');
    try {
      const media = await bridge.callNative<RadioMedia[]>('radio_youtube_download', { url: entry.url });
      if (!Array.isArray(media) || media.length === 0) throw new Error('youtube_download_failed');
      downloaded.current[key] = media.map((item) => item.id);
      mark(key, 'done');
    } catch (failure) {
      mark(key, 'error');
      showFailure(failure);
    }
  };

  const preloadOne = async (entry: YoutubeEntry) => {
    if (bulkNow.current || !entry.url) return;
    setBulk(true);
    setFailureCode(null);
    try {
      await preloadEntry(entry);
      await reload();
    } finally {
      setBulk(false);
    }
  };

  const downloadAll = async () => {
    if (bulkNow.current || analysisId.current || !analysis) return;
    setBulk(true);
    setFailureCode(null);
    try {
      if (analysis.is_playlist) {
        for (const entry of entriesNow.current) await preloadEntry(entry);
        const items = entriesNow.current.flatMap((entry) => downloaded.current[entryKey(entry)] ?? []);
        if (items.length > 0) {
          const saved = await bridge.callNative<RadioPlaylist>('radio_save_playlist', {
            id: createdPlaylist.current,
            name: analysis.title,
            items,
            repeat: false,
          });
          createdPlaylist.current = saved?.id ?? createdPlaylist.current;
        }
      } else {
        await bridge.callNative('radio_youtube_download', { url: address.trim() });
        setAddressValue('');
        setAnalysis(null);
      }
      await reload();
    } catch (failure) {
      showFailure(failure);
    } finally {
      setBulk(false);
    }
  };

  const closeDialog = useCallback(() => {
    dismissed.current = true;
    setDialogOpen(false);
  }, []);

  return {
    address,
    setAddress,
    analysis,
    analysing,
    entries,
    playlistTitle,
    dialogOpen,
    openDialog: () => setDialogOpen(true),
    closeDialog,
    entryStates,
    bulk,
    failureCode,
    analyze,
    preloadOne,
    downloadAll,
  };
}

export type YoutubeImport = ReturnType<typeof useYoutubeImport>;
