import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { errorCode } from '../../bridge/nativeBridge';
import { translator } from '../../i18n/table';
import { fail, RecordingBridge } from '../../sandbox/recordingBridge';
import { RadioConsole, TRANSFER_POLL_MS, type RadioConsoleProps } from './RadioConsole';
import type { RadioLibrary, RadioMedia, Station } from './records';

const t = translator('en');

const media = (id: string, change: Partial<RadioMedia> = {}): RadioMedia => ({
  id,
  title: `Track ${id.toUpperCase()}`,
  source_type: 'LOCAL_FILE',
  original_filename: `${id}.mp3`,
  duration_ms: 30_000,
  file_size: 2_000_000,
  sha256: `hash-${id}`,
  gain_db: 0,
  ...change,
});

const LIBRARY: RadioLibrary = {
  media: [media('a'), media('b'), media('c')],
  playlists: [{ id: 'p', name: 'Evening', items: ['a', 'b'], repeat: false }],
};

function station(change: Partial<Station> = {}): Station {
  return {
    id: 'st',
    name: 'Station One',
    network_name: 'Command',
    revision: 7,
    playback_state: 'STOPPED',
    source_kind: 'NONE',
    source_name: null,
    source_is_me: false,
    current_title: null,
    current_media_hash: null,
    current_duration_ms: null,
    current_position_ms: 0,
    max_volume: 1,
    automation_enabled: false,
    automation_suspended: false,
    ...change,
  };
}

const onAir = (id: string, change: Partial<Station> = {}) =>
  station({
    playback_state: 'PLAYING',
    source_kind: 'REGISSEUR',
    source_is_me: true,
    current_title: `Track ${id.toUpperCase()}`,
    current_media_hash: `hash-${id}`,
    current_duration_ms: 30_000,
    ...change,
  });

let bridge: RecordingBridge;
let reportError: ReturnType<typeof vi.fn<(failure: unknown) => void>>;
let setBroadcastVolume: ReturnType<typeof vi.fn<(volume: number) => Promise<unknown>>>;

beforeEach(() => {
  vi.useFakeTimers();
  bridge = new RecordingBridge('native');
  bridge.on('radio_library', structuredClone(LIBRARY));
  bridge.on('radio_regisseurs', [
    { id: 'me', name: 'Alex', is_me: true },
    { id: 'sam', name: 'Sam', is_me: false },
  ]);
  bridge.on('radio_incoming_transfers', []);
  reportError = vi.fn<(failure: unknown) => void>();
  setBroadcastVolume = vi.fn<(volume: number) => Promise<unknown>>(() => Promise.resolve());
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const settle = () => act(() => vi.advanceTimersByTimeAsync(0));

async function draw(initial: Station | null, change: Partial<RadioConsoleProps> = {}) {
  const props = (record: Station | null): RadioConsoleProps => ({
    station: record,
    broadcastVolume: 1,
    t,
    bridge,
    reportError,
    refreshStation: () => Promise.resolve(),
    setBroadcastVolume,
    ...change,
  });
  const view = render(<RadioConsole {...props(initial)} />);
  await settle();
  return { view, show: async (record: Station | null) => (view.rerender(<RadioConsole {...props(record)} />), settle()) };
}

const emit = async (event: string, payload: unknown) => {
  await act(async () => bridge.emit(event, payload));
  await settle();
};
const plays = () => bridge.argsOf('radio_play').map((args) => args.mediaId);

describe('the radio console', () => {
  it('without a station shows only the empty panel, yet loads and polls', async () => {
    const { view } = await draw(null);
    expect(view.container.querySelector('.radio-empty')?.textContent).toContain(t('radio_not_configured'));
    expect(view.container.querySelector('.radio-on-air')).toBeNull();
    expect(bridge.log()).toEqual(['radio_library', 'radio_regisseurs', 'radio_incoming_transfers']);
    bridge.on('radio_incoming_transfers', fail('network'));
    await act(() => vi.advanceTimersByTimeAsync(TRANSFER_POLL_MS));
    expect(bridge.log().filter((key) => key === 'radio_incoming_transfers')).toHaveLength(2);
    // Failures of the poll are not shown.
    expect(reportError).not.toHaveBeenCalled();
  });

  it('polls the transfers only while the window is shown, going on when the next poll was due', async () => {
    const polled = () => bridge.log().filter((key) => key === 'radio_incoming_transfers').length;
    const { view } = await draw(null);
    const props = { station: null, broadcastVolume: 1, t, bridge, reportError, setBroadcastVolume };
    const shown = (on: boolean) => view.rerender(<RadioConsole {...props} refreshStation={() => Promise.resolve()} shown={on} />);
    await act(() => vi.advanceTimersByTimeAsync(TRANSFER_POLL_MS - 1_000));
    expect(polled()).toBe(1);
    shown(false);
    await act(() => vi.advanceTimersByTimeAsync(6 * TRANSFER_POLL_MS));
    expect(polled()).toBe(1);
    shown(true);
    await settle();
    expect(polled()).toBe(2);
    await act(() => vi.advanceTimersByTimeAsync(TRANSFER_POLL_MS));
    expect(polled()).toBe(3);
  });

  it('drops the meter to silence 350 ms after the last level', async () => {
    const { view } = await draw(onAir('a'));
    const meter = () => view.container.querySelector('.radio-tx-meter')!;
    const value = () => meter().querySelector('[role="meter"]')!.getAttribute('aria-valuenow');
    expect(meter().textContent).toContain('Average \u2212∞ dBFS · Peak \u2212∞ dBFS');
    await emit('radio-tx-level', { media_id: 'a', rms_dbfs: -18.26, peak_dbfs: -3 });
    expect([value(), meter().textContent?.includes('Average -18.3 dBFS · Peak -3.0 dBFS')]).toEqual(['-18.3', true]);
    await emit('radio-tx-level', { media_id: 'a', rms_dbfs: -20, peak_dbfs: 5 });
    await act(() => vi.advanceTimersByTimeAsync(349));
    expect([value(), meter().textContent?.includes('Peak 0.0 dBFS')]).toEqual(['-20', true]);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(value()).toBe('-60');
    expect(meter().textContent).toContain('Average \u2212∞ dBFS · Peak \u2212∞ dBFS');
    expect((meter().querySelector('.radio-tx-meter-fill') as HTMLElement).style.clipPath).toBe('inset(0 100% 0 0)');
  });

  it('follows the progress of its own broadcast only', async () => {
    const { view, show } = await draw(onAir('a', { current_position_ms: 5_000 }));
    const position = () => view.container.querySelector('.radio-timeline span')!.textContent;
    expect(position()).toBe('0:05');
    await emit('radio-progress', { media_id: 'a', revision: 7, position_ms: 12_000 });
    expect(position()).toBe('0:12');
    await emit('radio-progress', { media_id: 'b', revision: 7, position_ms: 20_000 });
    await emit('radio-progress', { media_id: 'a', revision: 6, position_ms: 20_000 });
    expect(position()).toBe('0:12');
    // A new revision drops the override in favour of the record.
    await show(onAir('a', { revision: 8, current_position_ms: 1_000 }));
    expect(position()).toBe('0:01');
  });

  it('seeks once, when the drag is released', async () => {
    const { view } = await draw(onAir('a'));
    const seek = view.container.querySelector('.radio-seek') as HTMLInputElement;
    fireEvent.change(seek, { target: { value: '15000' } });
    fireEvent.change(seek, { target: { value: '16000' } });
    expect(bridge.argsOf('radio_seek')).toEqual([]);
    fireEvent.pointerUp(seek);
    fireEvent.keyUp(seek, { key: 'ArrowRight' });
    await settle();
    expect(bridge.argsOf('radio_seek')).toEqual([{ positionMs: 16_000 }]);
  });

  it.each([
    ['the ceiling caps the shown volume', { max_volume: 0.5 }, 1.5, false, '-6.0 dB'],
    ['a ceiling of 0 disables the slider', { max_volume: 0 }, 1, true, '\u2212∞ dB'],
  ])('%s', async (_, change, preference, disabled, text) => {
    const { view } = await draw(station(change), { broadcastVolume: preference });
    const slider = view.container.querySelector('.radio-output-controls input[type="range"]') as HTMLInputElement;
    expect([slider.disabled, view.container.querySelector('.radio-output-controls label span')?.textContent]).toEqual([
      disabled,
      `${t('radio_broadcast_volume')} · ${text}`,
    ]);
  });

  it('sends silence for the slider at −60 dB, and the ceiling above it', async () => {
    const { view } = await draw(station({ max_volume: 0.5 }));
    const slider = view.container.querySelector('.radio-output-controls input[type="range"]') as HTMLInputElement;
    fireEvent.change(slider, { target: { value: '-60' } });
    expect(view.container.querySelector('.radio-output-controls label span')?.textContent).toContain('\u2212∞ dB');
    fireEvent.change(slider, { target: { value: '6' } });
    expect(setBroadcastVolume.mock.calls).toEqual([[0], [0.5]]);
  });

  it('marks the current media and keeps Play off for media not in the library', async () => {
    const { view, show } = await draw(onAir('b', { source_is_me: false, playback_state: 'PAUSED' }));
    expect(view.container.querySelector('.media-table .gold')?.closest('tr')?.textContent).toContain('Track B');
    expect(screen.getByRole('button', { name: t('play') })).toHaveProperty('disabled', false);
    await show(onAir('x', { source_is_me: false, playback_state: 'PAUSED' }));
    expect(view.container.querySelector('.media-table .gold')).toBeNull();
    expect(screen.getByRole('button', { name: t('play') })).toHaveProperty('disabled', true);
  });
});

describe('the console runner', () => {
  it('reports a failed station refresh and reloads the lists all the same', async () => {
    const refreshStation = vi.fn(() => Promise.reject(new Error('server_busy')));
    await draw(station(), { refreshStation });
    const loads = () => bridge.log().filter((key) => key === 'radio_library').length;
    const before = loads();
    fireEvent.click(screen.getByRole('button', { name: t('refresh') }));
    await settle();
    expect(reportError.mock.calls.map(([failure]) => errorCode(failure))).toEqual(['server_busy']);
    expect(loads()).toBe(before + 1);
    expect(screen.getByRole('button', { name: t('add_audio_file') })).toHaveProperty('disabled', false);
  });

  it.each([
    { what: 'a refused action and a refresh that succeeds', action: fail('radio_library_unavailable'), refresh: null, reported: ['radio_library_unavailable'] },
    { what: 'an action and a failed refresh', action: null, refresh: 'request_timed_out', reported: ['request_timed_out'] },
    { what: 'both failing', action: fail('radio_file_dialog_failed'), refresh: 'server_busy', reported: ['radio_file_dialog_failed', 'server_busy'] },
  ])('reports $what', async ({ action, refresh, reported }) => {
    bridge.on('radio_choose_file', action);
    await draw(station(), { refreshStation: () => (refresh ? Promise.reject(new Error(refresh)) : Promise.resolve()) });
    fireEvent.click(screen.getByRole('button', { name: t('add_audio_file') }));
    await settle();
    expect(reportError.mock.calls.map(([failure]) => errorCode(failure))).toEqual(reported);
  });

  it('keeps the newer lists when an older reload answers last', async () => {
    const library = bridge.hold('radio_library');
    const operators = bridge.hold('radio_regisseurs');
    const { view } = await draw(station());
    fireEvent.click(screen.getByRole('button', { name: t('refresh') }));
    await settle();
    // The reload on arrival, from before Sam joined and Track C was added.
    library.resolve({ media: [media('a')], playlists: [] });
    operators.resolve([{ id: 'me', name: 'Alex', is_me: true }]);
    await settle();
    expect(view.container.querySelectorAll('tbody tr')).toHaveLength(3);
    const chooser = screen.getByRole('combobox', { name: t('radio_select_regisseur') });
    expect(within(chooser).getByRole('option', { name: 'Sam' })).toBeTruthy();
  });

  it('keeps an operator picked just before the console renders again, until they leave the list', async () => {
    const { view, show } = await draw(station());
    const chooser = screen.getByRole('combobox', { name: t('radio_select_regisseur') }) as HTMLSelectElement;
    chooser.value = 'sam';
    await show(onAir('a'));
    fireEvent.change(chooser);
    await settle();
    const share = () =>
      within(view.container.querySelectorAll('tbody tr')[0] as HTMLElement).getByRole('button', { name: t('radio_share') });
    expect(share()).toHaveProperty('disabled', false);
    bridge.on('radio_regisseurs', [{ id: 'me', name: 'Alex', is_me: true }]);
    fireEvent.click(screen.getByRole('button', { name: t('refresh') }));
    await settle();
    expect([chooser.value, (share() as HTMLButtonElement).disabled]).toEqual(['', true]);
  });

  it('shows a share that succeeded as complete though the refresh after it fails', async () => {
    const { view } = await draw(station(), { refreshStation: () => Promise.reject(new Error('server_busy')) });
    fireEvent.change(screen.getByRole('combobox', { name: t('radio_select_regisseur') }), { target: { value: 'sam' } });
    fireEvent.click(within(view.container.querySelectorAll('tbody tr')[0] as HTMLElement).getByRole('button', { name: t('radio_share') }));
    await settle();
    expect(view.container.querySelector('.transfer-progress-copy')?.textContent).toContain(t('radio_transfer_phase_complete'));
    expect(reportError.mock.calls.map(([failure]) => errorCode(failure))).toEqual(['server_busy']);
  });
});

describe('the playlist sequencing', () => {
  async function playing() {
    const drawn = await draw(station());
    fireEvent.click(screen.getByRole('button', { name: t('radio_play_playlist') }));
    await settle();
    expect(plays()).toEqual(['a']);
    await drawn.show(onAir('a'));
    return drawn;
  }

  it('plays the next item on the end of the current one, and stops after the last', async () => {
    const { show } = await playing();
    // An end of another revision is not this broadcast's.
    await emit('radio-media-ended', { media_id: 'a', revision: 6 });
    expect(plays()).toEqual(['a']);
    await emit('radio-media-ended', { media_id: 'a', revision: 7 });
    expect(plays()).toEqual(['a', 'b']);
    await show(onAir('b', { revision: 8 }));
    await emit('radio-media-ended', { media_id: 'b', revision: 8 });
    expect(plays()).toEqual(['a', 'b']);
  });

  it('wraps round with the repeat the run began with', async () => {
    bridge.on('radio_library', { ...structuredClone(LIBRARY), playlists: [{ ...LIBRARY.playlists[0]!, repeat: true }] });
    const { show } = await playing();
    await emit('radio-media-ended', { media_id: 'a', revision: 7 });
    await show(onAir('b', { revision: 8 }));
    await emit('radio-media-ended', { media_id: 'b', revision: 8 });
    expect(plays()).toEqual(['a', 'b', 'a']);
  });

  it('plays nothing after the next media was removed from the library', async () => {
    await playing();
    bridge.on('radio_library', { media: [media('a'), media('c')], playlists: structuredClone(LIBRARY.playlists) });
    fireEvent.click(screen.getByRole('button', { name: t('refresh') }));
    await settle();
    await emit('radio-media-ended', { media_id: 'a', revision: 7 });
    expect(plays()).toEqual(['a']);
  });

  it('plays nothing after the page was left', async () => {
    const { view } = await playing();
    view.unmount();
    await emit('radio-media-ended', { media_id: 'a', revision: 7 });
    expect(plays()).toEqual(['a']);
    expect(bridge.unlistened).toEqual(expect.arrayContaining(['radio-media-ended', 'radio-progress', 'radio-tx-level']));
  });

  it('ends the run on Play now', async () => {
    await playing();
    fireEvent.click(within(screen.getAllByRole('row')[3]!).getByRole('button', { name: t('play_now') }));
    await settle();
    await emit('radio-media-ended', { media_id: 'a', revision: 7 });
    expect(plays()).toEqual(['a', 'c']);
  });
});

describe('the library edits', () => {
  it('queues gain changes per media and restores the stored gain after a failure', async () => {
    const first = bridge.hold('radio_set_media_gain');
    bridge.on('radio_set_media_gain', () => first.promise, fail('radio_library_unavailable'));
    const { view } = await draw(station());
    const gain = view.container.querySelectorAll('.media-gain-control input')[0] as HTMLInputElement;
    fireEvent.change(gain, { target: { value: '4' } });
    fireEvent.change(gain, { target: { value: '20' } });
    expect(view.container.querySelector('.media-gain-control span')?.textContent).toBe('+12 dB');
    await settle();
    // The second waits behind the first.
    expect(bridge.argsOf('radio_set_media_gain')).toEqual([{ id: 'a', gainDb: 4 }]);
    first.resolve(null);
    await settle();
    expect(bridge.argsOf('radio_set_media_gain')).toEqual([
      { id: 'a', gainDb: 4 },
      { id: 'a', gainDb: 12 },
    ]);
    expect(reportError).toHaveBeenCalledWith('radio_library_unavailable');
    expect(view.container.querySelector('.media-gain-control span')?.textContent).toBe('0 dB');
  });

  it('creates a playlist, targets it and adds media once', async () => {
    const created = { id: 'new', name: 'Morning', items: [], repeat: false };
    bridge.on('radio_save_playlist', created);
    const { view } = await draw(station());
    bridge.on('radio_library', { ...structuredClone(LIBRARY), playlists: [...structuredClone(LIBRARY.playlists), created] });
    fireEvent.change(screen.getByPlaceholderText(t('radio_playlist_name')), { target: { value: '  Morning ' } });
    fireEvent.click(screen.getByRole('button', { name: t('radio_create_playlist') }));
    await settle();
    expect(bridge.argsOf('radio_save_playlist')).toEqual([{ id: null, name: 'Morning', items: [], repeat: false }]);
    expect((screen.getByRole('combobox', { name: t('radio_add_to_playlist') }) as HTMLSelectElement).value).toBe('new');
    fireEvent.change(screen.getByRole('combobox', { name: t('radio_add_to_playlist') }), { target: { value: 'p' } });
    fireEvent.click(within(view.container.querySelectorAll('tbody tr')[0] as HTMLElement).getByRole('button', { name: t('radio_add_to_playlist') }));
    await settle();
    expect(bridge.argsOf('radio_save_playlist')[1]).toEqual({ id: 'p', name: 'Evening', items: ['a', 'b'], repeat: false });
  });
});

describe('the playlist target', () => {
  const addButtons = () => screen.getAllByRole('button', { name: t('radio_add_to_playlist') }) as HTMLButtonElement[];

  it('is dropped when its playlist is deleted, and Add is offered no more', async () => {
    await draw(station());
    fireEvent.change(screen.getByRole('combobox', { name: t('radio_add_to_playlist') }), { target: { value: 'p' } });
    expect(addButtons().map((button) => button.disabled)).toEqual([false, false, false]);
    bridge.on('radio_library', { ...structuredClone(LIBRARY), playlists: [] });
    fireEvent.click(within(document.querySelector('.playlist-card') as HTMLElement).getByRole('button', { name: t('delete') }));
    await settle();
    expect(bridge.argsOf('radio_delete_playlist')).toEqual([{ id: 'p' }]);
    expect(addButtons().map((button) => button.disabled)).toEqual([true, true, true]);
    expect((screen.getByRole('combobox', { name: t('radio_add_to_playlist') }) as HTMLSelectElement).value).toBe('');
  });

  it('keeps the typed name when the playlist cannot be created', async () => {
    bridge.on('radio_save_playlist', fail('invalid_name'), { id: 'new', name: 'Morning', items: [], repeat: false });
    await draw(station());
    const field = screen.getByPlaceholderText(t('radio_playlist_name')) as HTMLInputElement;
    fireEvent.change(field, { target: { value: 'Morning' } });
    fireEvent.click(screen.getByRole('button', { name: t('radio_create_playlist') }));
    await settle();
    expect([field.value, reportError.mock.calls.map(([failure]) => errorCode(failure))]).toEqual(['Morning', ['invalid_name']]);
    fireEvent.click(screen.getByRole('button', { name: t('radio_create_playlist') }));
    await settle();
    expect(field.value).toBe('');
  });
});

describe('in the tutorial sandbox', () => {
  it('adds a file, makes a playlist and analyses an address as a tour shows them', async () => {
    const sandboxBridge = new RecordingBridge('tutorial');
    const { view } = await draw(station(), { bridge: sandboxBridge });
    fireEvent.click(screen.getByRole('button', { name: t('add_audio_file') }));
    await settle();
    expect(view.container.querySelector('.media-table tbody tr')?.textContent).toContain('Morning briefing');
    fireEvent.change(screen.getByPlaceholderText(t('radio_playlist_name')), { target: { value: 'Night' } });
    fireEvent.click(screen.getByRole('button', { name: t('radio_create_playlist') }));
    await settle();
    expect(view.container.querySelector('.playlist-card .playlist-title')?.textContent).toContain('Night');
    fireEvent.change(screen.getByRole('textbox', { name: 'YouTube' }), { target: { value: 'https://www.youtube.com/watch?v=x' } });
    fireEvent.click(screen.getByRole('button', { name: t('analyze') }));
    await settle();
    expect(view.container.querySelector('.youtube-preview strong')?.textContent).toBe('Tutorial broadcast');
    fireEvent.click(screen.getByRole('button', { name: t('preload') }));
    await settle();
    expect(view.container.querySelectorAll('.media-table tbody tr')).toHaveLength(2);
    expect([reportError.mock.calls, view.container.querySelector('[role="alert"]')]).toEqual([[], null]);
  });
});

describe('the wording of each language', () => {
  it.each([
    { language: 'en', strip: 'Operators:', size: '1.9 MB', volume: 'Broadcast volume · 0.0 dB' },
    { language: 'fr', strip: 'Régisseurs :', size: '1,9 Mo', volume: 'Volume de diffusion · 0,0 dB' },
  ])('writes labels and numbers as $language does', async ({ language, strip, size, volume }) => {
    const { view } = await draw(station(), { t: translator(language) });
    expect(view.container.querySelector('.regisseur-strip > span')?.textContent).toBe(strip);
    expect(view.container.querySelector('.media-table tbody td:nth-child(4)')?.textContent).toBe(size);
    expect(view.container.querySelector('.radio-output-controls label span')?.textContent).toBe(volume);
  });
});

describe('the media table', () => {
  it('tells the place of every row in the whole table', async () => {
    bridge.on('radio_library', { media: Array.from({ length: 30 }, (_, i) => media(`m${i}`)), playlists: [] });
    const { view } = await draw(station());
    const table = view.container.querySelector('.media-table')!;
    const rows = [...table.querySelectorAll('tr:not([aria-hidden])')];
    expect(table.getAttribute('aria-rowcount')).toBe('31');
    expect(rows.map((row) => row.getAttribute('aria-rowindex'))).toEqual(Array.from({ length: 31 }, (_, i) => String(i + 1)));
  });
});

describe('the YouTube import', () => {
  const PLAYLIST = 'https://www.youtube.com/playlist?list=PL1';
  const entry = (index: number, url: string | null = `https://www.youtube.com/watch?v=v${index}`) => ({
    id: `v${index}`,
    url,
    title: `Video ${index}`,
    duration_ms: 61_000,
    index,
  });

  async function analyse(reply: unknown) {
    const metadata = bridge.hold('radio_youtube_metadata');
    const drawn = await draw(station());
    fireEvent.change(screen.getByRole('textbox', { name: 'YouTube' }), { target: { value: ` ${PLAYLIST} ` } });
    fireEvent.click(screen.getByRole('button', { name: t('analyze') }));
    await settle();
    const id = bridge.argsOf('radio_youtube_metadata')[0]!.analysisId as string;
    return { ...drawn, id, finish: async () => (metadata.resolve(reply), settle()) };
  }

  it('opens the dialog for a playlist address before any entry, and fills it from its own analysis', async () => {
    const { id, finish } = await analyse({ title: 'Mix', duration_ms: 122_000, is_playlist: true, entry_count: 2, entries: [entry(1), entry(2)] });
    expect(bridge.argsOf('radio_youtube_metadata')[0]!.url).toBe(PLAYLIST);
    const dialog = () => screen.queryByRole('dialog');
    expect(dialog()?.textContent).toContain(t('youtube_playlist_analysis_help'));
    await emit('youtube-analysis-progress', { analysis_id: 'older', is_playlist: true, playlist_title: 'Old', entry: entry(9) });
    await emit('youtube-analysis-progress', { analysis_id: id, is_playlist: true, playlist_title: 'Mix', entry: entry(1) });
    await emit('youtube-analysis-progress', { analysis_id: id, is_playlist: true, entry: { ...entry(1), title: 'Video 1 (live)' } });
    expect(within(dialog()!).getAllByRole('listitem').map((item) => item.textContent)).toEqual(['1 Video 1 (live)1:01']);
    expect(dialog()!.querySelector('h2')?.textContent).toBe('Mix');
    await finish();
    expect(within(dialog()!).getAllByRole('listitem')).toHaveLength(2);
    expect(dialog()!.textContent).toContain(`0 / 2 · ${t('youtube_preloaded')}`);
  });

  it('keeps the dialog closed for the analysis once it was closed', async () => {
    const { id, finish } = await analyse({ title: 'Mix', duration_ms: 0, is_playlist: true, entry_count: 1, entries: [entry(1)] });
    fireEvent.click(screen.getByRole('button', { name: t('close') }));
    await emit('youtube-analysis-progress', { analysis_id: id, is_playlist: true, entry: entry(1) });
    await finish();
    expect(screen.queryByRole('dialog')).toBeNull();
    // The preview offers it again.
    fireEvent.click(screen.getByRole('button', { name: t('preload') }));
    expect(screen.queryByRole('dialog')).not.toBeNull();
  });

  it('downloads all, marks an empty download as failed and saves what succeeded', async () => {
    bridge.on('radio_youtube_download', (args: { url: string }) => (args.url.endsWith('v2') ? [] : [{ id: `m-${args.url.slice(-2)}` }]));
    bridge.on('radio_save_playlist', { id: 'yt', name: 'Mix', items: [], repeat: false });
    const { finish } = await analyse({ title: 'Mix', duration_ms: 0, is_playlist: true, entry_count: 4, entries: [entry(1), entry(2), entry(3), entry(4, null)] });
    await finish();
    fireEvent.click(screen.getByRole('button', { name: t('download_all') }));
    await settle();
    expect(bridge.argsOf('radio_youtube_download').map((args) => args.url)).toEqual(['v1', 'v2', 'v3'].map((v) => `https://www.youtube.com/watch?v=${v}`));
    // Shown in the dialog, where the user looks, not in the page's banner.
    expect(within(screen.getByRole('dialog')).getByRole('alert').textContent).toBe(t('error_youtube_download_failed'));
    expect(reportError).not.toHaveBeenCalled();
    expect(bridge.argsOf('radio_save_playlist')).toEqual([{ id: null, name: 'Mix', items: ['m-v1', 'm-v3'], repeat: false }]);
    const buttons = screen.getAllByRole('button').filter((button) => button.classList.contains('youtube-entry-download'));
    expect(buttons.map((button) => button.className.replace('small-button youtube-entry-download', '').trim())).toEqual(['ok', 'danger', 'ok', '']);
    // Again: the succeeded entries are kept, the playlist is updated in place.
    fireEvent.click(screen.getByRole('button', { name: t('download_all') }));
    await settle();
    expect(bridge.argsOf('radio_save_playlist')[1]).toMatchObject({ id: 'yt', items: ['m-v1', 'm-v3'] });
  });

  it.each([
    { what: 'a failed analysis', reply: fail('youtube_media_unavailable'), text: t('error_youtube_media_unavailable') },
    { what: 'an analysis answered with nothing', reply: null, text: t('error_youtube_metadata_failed') },
  ])('shows $what beside the address field until the address is edited', async ({ reply, text }) => {
    bridge.on('radio_youtube_metadata', reply);
    const { view } = await draw(station());
    const field = screen.getByRole('textbox', { name: 'YouTube' });
    fireEvent.change(field, { target: { value: 'https://www.youtube.com/watch?v=gone' } });
    fireEvent.click(screen.getByRole('button', { name: t('analyze') }));
    await settle();
    const shown = view.container.querySelector('.youtube-import [role="alert"]');
    expect(shown?.textContent).toBe(text);
    expect(reportError).not.toHaveBeenCalled();
    fireEvent.change(field, { target: { value: 'https://www.youtube.com/watch?v=other' } });
    expect(view.container.querySelector('.youtube-import [role="alert"]')).toBeNull();
  });
});

describe('the transfers', () => {
  it('shows a share in the dialog as the native side reports it, ignoring other transfers', async () => {
    const share = bridge.hold('radio_share_media');
    const { view } = await draw(station());
    fireEvent.change(screen.getByRole('combobox', { name: t('radio_select_regisseur') }), { target: { value: 'sam' } });
    fireEvent.click(within(view.container.querySelectorAll('tbody tr')[0] as HTMLElement).getByRole('button', { name: t('radio_share') }));
    await settle();
    expect(bridge.argsOf('radio_share_media')).toEqual([{ mediaId: 'a', recipientUserId: 'sam' }]);
    const dialog = () => view.container.querySelector('.transfer-splash')!;
    expect(dialog().textContent).toContain(`a.mp3Sam${t('radio_transfer_phase_preparing')} · 0 KB / 1.9 MB`);
    const progress = { direction: 'upload', transfer_id: 't1', filename: 'a.mp3', bytes: 1_048_576, total: 2_000_000, phase: 'transferring' };
    await emit('radio-transfer-progress', progress);
    await emit('radio-transfer-progress', { ...progress, direction: 'download', phase: 'verifying' });
    await emit('radio-transfer-progress', { ...progress, transfer_id: 't2', phase: 'verifying' });
    expect(dialog().textContent).toContain(`${t('radio_transfer_phase_transferring')} · 1.0 MB / 1.9 MB`);
    expect(dialog().querySelector('progress')?.getAttribute('value')).toBe('1048576');
    expect(screen.queryByRole('button', { name: t('close') })).toBeNull();
    share.resolve(null);
    await settle();
    expect(dialog().textContent).toContain(`${t('radio_transfer_phase_complete')} · 1.9 MB / 1.9 MB`);
    // Done, it no longer says it is sending.
    expect(dialog().querySelector('.eyebrow')?.textContent).toBe('Sent');
    fireEvent.click(screen.getByRole('button', { name: t('close') }));
    expect(view.container.querySelector('.transfer-splash')).toBeNull();
  });

  it('receives only available transfers, and shows a failure in the dialog', async () => {
    bridge.on('radio_incoming_transfers', [
      { id: 'r1', filename: 'one.ogg', sender_name: 'Sam', size_bytes: 4096, state: 'AVAILABLE' },
      { id: 'r2', filename: 'two.ogg', sender_name: 'Sam', size_bytes: 4096, state: 'EXPIRED' },
    ]);
    bridge.on('radio_receive_transfer', fail('radio_transfer_quota'));
    const { view } = await draw(station());
    const receive = screen.getAllByRole('button', { name: t('radio_receive_transfer') });
    expect(receive.map((button) => (button as HTMLButtonElement).disabled)).toEqual([false, true]);
    fireEvent.click(receive[0]!);
    await settle();
    expect(bridge.argsOf('radio_receive_transfer')).toEqual([{ transferId: 'r1' }]);
    expect(view.container.querySelector('.transfer-splash')?.textContent).toContain(t('radio_transfer_phase_error'));
    expect(reportError).toHaveBeenCalledWith('radio_transfer_quota');
  });
});
