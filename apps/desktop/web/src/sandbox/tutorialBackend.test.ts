import { describe, expect, it } from 'vitest';
import { DEFAULT_PREFERENCES } from '../bridge/defaults';
import type { Preferences } from '../bridge/preferences';
import type { NativeEvent } from '../bridge/shell';
import { createTutorialBackend } from './tutorialBackend';

const sandbox = (search = '') => createTutorialBackend(structuredClone(DEFAULT_PREFERENCES) as Preferences, search);
const api = (backend: ReturnType<typeof sandbox>, path: string) => backend.call('api', { path, method: 'GET', body: null });

describe('tutorial sandbox', () => {
  it('opens on a set-up organisation with an event and an active network', async () => {
    const preferences = (await sandbox().call('preferences')) as Preferences;
    expect(preferences).toMatchObject({
      setup_completed: true,
      language: 'en',
      organization: 'tutorial-org',
      operation: 'tutorial-event',
      active_network: 'tutorial-command',
    });
    expect(DEFAULT_PREFERENCES.organization).toBeNull();
  });

  it.each([
    { search: '', name: 'Tutorial_Org-314', capabilities: ['radio.manage'], language: 'en', user: 'Alex' },
    { search: '?organization=Tutorial_Org-512&radio=0&lang=fr', name: 'Tutorial_Org-512', capabilities: [], language: 'fr', user: 'Alex' },
    { search: '?organization=&radio=1&lang=de&user=', name: 'Tutorial_Org-314', capabilities: ['radio.manage'], language: 'en', user: 'Alex' },
    // The tour's user is the signed-in one: the sidebar, the chips and the member lists name them.
    { search: '?organization=Tutorial_Org-600&user=Zo%C3%A9', name: 'Tutorial_Org-600', capabilities: ['radio.manage'], language: 'en', user: 'Zoé' },
  ])('reads the address "$search"', async ({ search, name, capabilities, language, user }) => {
    const backend = sandbox(search);
    expect(await api(backend, '/api/v1/me/organizations')).toMatchObject([{ id: 'tutorial-org', name, capabilities, display_name: user }]);
    expect(await api(backend, '/api/v1/me')).toMatchObject({ name: user });
    const networks = (await api(backend, '/api/v1/me/networks')) as { participants: { name: string }[] }[];
    expect(networks[0]?.participants.map((participant) => participant.name)).toEqual([user, 'Sam']);
    expect(await backend.call('preferences')).toMatchObject({ language });
  });

  it.each([
    { path: '/api/v1/me', check: (reply: unknown) => expect(reply).toMatchObject({ id: 'alex', name: 'Alex' }) },
    {
      path: '/api/v1/me/networks?organization_id=tutorial-org',
      check: (reply: unknown) =>
        expect((reply as { name: string; joined: boolean }[]).map((n) => [n.name, n.joined])).toEqual([
          ['Command', true],
          ['Support', false],
          ['Training Alpha', true],
        ]),
    },
    { path: '/api/v1/me/operations?organization_id=x', check: (reply: unknown) => expect(reply).toMatchObject([{ id: 'tutorial-event' }]) },
    { path: '/api/v1/me/radio?organization_id=x', check: (reply: unknown) => expect(reply).toMatchObject({ name: 'Tutorial Radio' }) },
    { path: '/api/v1/commands', check: (reply: unknown) => expect(reply).toEqual([]) },
    { path: '/api/v1/me/tutorials', check: (reply: unknown) => expect(reply).toEqual([]) },
  ])('answers $path', async ({ path, check }) => {
    check(await api(sandbox(), path));
  });

  it('keeps saved preferences as a copy that callers cannot change', async () => {
    const backend = sandbox();
    const saved = { ...((await backend.call('preferences')) as Preferences), compact: true };
    await backend.call('save_preferences', { value: saved });
    saved.compact = false;
    const first = (await backend.call('preferences')) as Preferences;
    first.language = 'fr';
    expect(await backend.call('preferences')).toMatchObject({ compact: true, language: 'en' });
    await backend.call('configure_audio', { input: 'tutorial-mic', output: null });
    expect(await backend.call('preferences')).toMatchObject({ input: 'tutorial-mic', output: null });
  });

  it('emits push-to-talk and captured bindings during the call, to every listener in order', async () => {
    const backend = sandbox();
    const seen: string[] = [];
    const record = (tag: string) => (event: NativeEvent) => seen.push(`${tag} ${event.event} ${JSON.stringify(event.payload)} ${event.id}`);
    const stop = await backend.listen('ptt-state', record('a'));
    await backend.listen('ptt-state', record('b'));
    await backend.listen('binding-captured', record('c'));
    await backend.call('ptt', { pressed: true });
    stop();
    await backend.call('ptt', { pressed: false });
    await backend.call('capture_binding', { enabled: false });
    expect(seen).toEqual([
      'a ptt-state "tutorial-command" 0',
      'b ptt-state "tutorial-command" 0',
      'b ptt-state null 0',
      'c binding-captured {"device":"keyboard","code":32,"action":"common","modifiers":[],"shortcut":"Space"} 0',
    ]);
  });

  it.each([
    { command: 'diagnostics', reply: { version: 'Tutorial', microphone: true, level: 120, quality: 3 } },
    { command: 'check_update', reply: { available: false } },
    { command: 'connection_quality', reply: 3 },
    { command: 'radio_library', reply: { media: [], playlists: [] } },
    { command: 'radio_regisseurs', reply: [] },
    { command: 'initialize_audio', reply: null },
    { command: 'install_update', reply: null },
  ])('answers $command and never fails', async ({ command, reply }) => {
    const answer = await sandbox().call(command, {});
    if (reply && typeof reply === 'object' && !Array.isArray(reply)) expect(answer).toMatchObject(reply);
    else expect(answer).toEqual(reply);
  });

  it('keeps a radio library of its own, so the console works inside a tour', async () => {
    const backend = sandbox();
    const path = await backend.call('radio_choose_file');
    const file = (await backend.call('radio_import_file', { path })) as { id: string; title: string };
    const analysis = (await backend.call('radio_youtube_metadata', { url: 'https://www.youtube.com/watch?v=x', analysisId: 'a' })) as {
      is_playlist: boolean;
      entries: unknown[];
    };
    expect([analysis.is_playlist, analysis.entries]).toEqual([false, []]);
    const [video] = (await backend.call('radio_youtube_download', { url: 'https://www.youtube.com/watch?v=x' })) as { id: string }[];
    const playlist = (await backend.call('radio_save_playlist', { id: null, name: ' Night ', items: [file.id, video!.id], repeat: false })) as {
      id: string;
    };
    await backend.call('radio_save_playlist', { id: playlist.id, name: 'Night', items: [video!.id], repeat: true });
    await backend.call('radio_remove_media', { id: video!.id });
    expect(await backend.call('radio_library')).toMatchObject({
      media: [{ id: file.id, title: 'Morning briefing', source_type: 'LOCAL_FILE' }],
      playlists: [{ id: playlist.id, name: 'Night', items: [], repeat: true }],
    });
    await backend.call('radio_delete_playlist', { id: playlist.id });
    expect(((await backend.call('radio_library')) as { playlists: unknown[] }).playlists).toEqual([]);
    // A fresh sandbox starts empty again.
    expect(await sandbox().call('radio_library')).toEqual({ media: [], playlists: [] });
  });
});
