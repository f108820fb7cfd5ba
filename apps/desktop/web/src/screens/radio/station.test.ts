import { describe, expect, it } from 'vitest';
import { advance, type PlaylistRun } from './playlistRun';
import type { RadioLibrary, RadioMedia, Station } from './records';
import { currentMedia, seekAllowed, shownPosition, transport } from './station';

const media = (id: string): RadioMedia => ({ id, title: id.toUpperCase(), source_type: 'LOCAL_FILE', sha256: `hash-${id}` });

function station(change: Partial<Station> = {}): Station {
  return {
    id: 's',
    name: 'Station',
    revision: 4,
    playback_state: 'PLAYING',
    source_kind: 'REGISSEUR',
    source_is_me: true,
    current_media_hash: 'hash-a',
    current_duration_ms: 60_000,
    current_position_ms: 10_000,
    ...change,
  };
}

describe('the station rules', () => {
  it('finds the current media by its hash, or none', () => {
    expect(currentMedia(station(), [media('b'), media('a')])?.id).toBe('a');
    expect(currentMedia(station({ current_media_hash: 'hash-x' }), [media('a')])).toBeNull();
    expect(currentMedia(station({ current_media_hash: null }), [media('a')])).toBeNull();
  });

  it.each([
    ['own playback', {}, true, true],
    ['stopped', { playback_state: 'STOPPED' }, true, false],
    ['no duration', { current_duration_ms: null }, true, false],
    ['automation, media not here', { source_kind: 'AUTOMATION', source_is_me: false }, false, true],
    ['another operator playing', { source_is_me: false }, true, false],
    ['another operator paused', { source_is_me: false, playback_state: 'PAUSED' }, true, true],
    ['own playback of media not here', {}, false, false],
    ['another word as source', { source_kind: 'NONE', source_is_me: false }, true, false],
  ] as [string, Partial<Station>, boolean, boolean][])('seeking: %s', (_, change, present, allowed) => {
    expect(seekAllowed(station(change), present ? media('a') : null)).toBe(allowed);
  });

  it.each([
    ['another operator plays', { source_is_me: false }, true, { pause: true, play: null, automation: null }],
    ['own media paused', { playback_state: 'PAUSED' }, true, { pause: false, play: { enabled: true, resume: true }, automation: null }],
    ['stopped with the media here', { playback_state: 'STOPPED', source_kind: 'NONE' }, true, { pause: false, play: { enabled: true, resume: false }, automation: null }],
    ['stopped without it', { playback_state: 'STOPPED', source_kind: 'NONE' }, false, { pause: false, play: { enabled: false, resume: false }, automation: null }],
    [
      'automation plays',
      { source_kind: 'AUTOMATION', automation_enabled: true, automation_suspended: false },
      true,
      { pause: false, play: { enabled: false, resume: false }, automation: 'take_control' },
    ],
    [
      'automation suspended',
      { automation_enabled: true, automation_suspended: true },
      true,
      { pause: true, play: null, automation: 'return_auto' },
    ],
  ] as [string, Partial<Station>, boolean, ReturnType<typeof transport>][])('transport: %s', (_, change, present, shown) => {
    expect(transport(station(change), present ? media('a') : null)).toEqual(shown);
  });

  it.each([
    ['the record', null, null, 10_000],
    ['the drag', null, 30_000, 30_000],
    ['a progress of this revision', { stationId: 's', revision: 4, position: 20_000 }, null, 20_000],
    ['a progress of another revision', { stationId: 's', revision: 3, position: 20_000 }, null, 10_000],
    ['a progress of another station', { stationId: 'x', revision: 4, position: 20_000 }, null, 10_000],
    ['past the end', { stationId: 's', revision: 4, position: 90_000 }, null, 60_000],
  ])('position from %s', (_, override, drag, position) => {
    expect(shownPosition(station(), override, drag)).toBe(position);
  });
});

describe('the playlist run', () => {
  const library: RadioLibrary = {
    media: [media('a'), media('b'), media('c')],
    playlists: [
      { id: 'p', name: 'P', items: ['a', 'b', 'c'], repeat: false },
      { id: 'gap', name: 'Gap', items: ['a', 'gone'], repeat: false },
    ],
  };
  const at = (index: number, repeat = false, playlistId = 'p'): PlaylistRun => ({ playlistId, index, repeat });

  it.each([
    ['next item', at(0), 'a', { kind: 'play', index: 1, media: 'b' }],
    ['last item without repeat', at(2), 'c', { kind: 'end' }],
    ['last item with repeat', at(2, true), 'c', { kind: 'play', index: 0, media: 'a' }],
    ['next media removed from the library', at(0, false, 'gap'), 'a', { kind: 'end' }],
    ['item changed meanwhile', at(1), 'c', { kind: 'ignore' }],
    ['playlist deleted meanwhile', at(0, false, 'deleted'), 'a', { kind: 'ignore' }],
  ] as const)('%s', (_, run, ended, expected) => {
    const next = advance(run, library, ended);
    expect(next.kind === 'play' ? { kind: next.kind, index: next.run.index, media: next.media.id } : next).toEqual(expected);
  });
});
