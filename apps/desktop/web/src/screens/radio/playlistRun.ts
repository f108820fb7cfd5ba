// Which item of a playlist plays when the one on air ends.
import type { RadioLibrary, RadioMedia } from './records';

export type PlaylistRun = { playlistId: string; index: number; repeat: boolean };

// "ignore": the ended media is not the run's item (the playlist was edited or
// deleted meanwhile) and nothing plays; "end": the run is over.
export type Advance = { kind: 'ignore' } | { kind: 'end' } | { kind: 'play'; run: PlaylistRun; media: RadioMedia };

export function advance(run: PlaylistRun, library: RadioLibrary, endedMediaId: unknown): Advance {
  const playlist = library.playlists.find((entry) => entry.id === run.playlistId);
  if (!playlist || playlist.items[run.index] !== endedMediaId) return { kind: 'ignore' };
  let next = run.index + 1;
  if (next >= playlist.items.length) {
    if (!run.repeat) return { kind: 'end' };
    next = 0;
  }
  const media = library.media.find((entry) => entry.id === playlist.items[next]);
  if (!media) return { kind: 'end' };
  return { kind: 'play', run: { ...run, index: next }, media };
}
