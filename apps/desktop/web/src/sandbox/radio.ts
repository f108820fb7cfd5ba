// The tutorial sandbox's radio library, kept in memory: a tour can add a
// file, analyse and preload a YouTube address and make a playlist, and sees
// each of them in the console as the native side would answer. Nothing
// touches the machine.
import type { RadioLibrary, RadioMedia, RadioPlaylist, YoutubeMetadata } from '../screens/radio/records';

// What the file dialog "chooses" in the sandbox.
export const SANDBOX_AUDIO_FILE = '/tutorial/Morning briefing.mp3';

const SANDBOX_VIDEO: YoutubeMetadata = {
  title: 'Tutorial broadcast',
  duration_ms: 184_000,
  is_playlist: false,
  entry_count: 1,
  entries: [],
};

export class SandboxRadio {
  private library: RadioLibrary = { media: [], playlists: [] };
  private made = 0;

  // The answer of a radio command, or undefined for one it does not know.
  answer(command: string, args: Record<string, unknown>): unknown {
    switch (command) {
      case 'radio_library':
        return structuredClone(this.library);
      case 'radio_choose_file':
        return SANDBOX_AUDIO_FILE;
      case 'radio_import_file': {
        const path = String(args.path ?? SANDBOX_AUDIO_FILE);
        const filename = path.slice(path.lastIndexOf('/') + 1);
        return this.add('LOCAL_FILE', filename.replace(/\.[^.]+$/, ''), filename, 95_000);
      }
      case 'radio_youtube_metadata':
        return structuredClone(SANDBOX_VIDEO);
      case 'radio_youtube_download':
        return [this.add('YOUTUBE', SANDBOX_VIDEO.title, null, SANDBOX_VIDEO.duration_ms)];
      case 'radio_remove_media': {
        const id = String(args.id);
        this.library = {
          media: this.library.media.filter((media) => media.id !== id),
          playlists: this.library.playlists.map((playlist) => ({ ...playlist, items: playlist.items.filter((item) => item !== id) })),
        };
        return null;
      }
      case 'radio_set_media_gain': {
        const found = this.library.media.find((media) => media.id === args.id);
        if (found) found.gain_db = Number(args.gainDb) || 0;
        return found ? structuredClone(found) : null;
      }
      case 'radio_save_playlist': {
        const playlist: RadioPlaylist = {
          id: typeof args.id === 'string' ? args.id : this.nextId('tutorial-playlist'),
          name: String(args.name ?? '').trim(),
          items: Array.isArray(args.items) ? args.items.map(String) : [],
          repeat: args.repeat === true,
        };
        const others = this.library.playlists.filter((entry) => entry.id !== playlist.id);
        const at = this.library.playlists.findIndex((entry) => entry.id === playlist.id);
        others.splice(at < 0 ? others.length : at, 0, playlist);
        this.library.playlists = others;
        return structuredClone(playlist);
      }
      case 'radio_delete_playlist':
        this.library.playlists = this.library.playlists.filter((playlist) => playlist.id !== args.id);
        return null;
      default:
        return undefined;
    }
  }

  private nextId(kind: string): string {
    this.made += 1;
    return `${kind}-${this.made}`;
  }

  private add(source_type: string, title: string, original_filename: string | null, duration_ms: number | null): RadioMedia {
    const id = this.nextId('tutorial-media');
    const media: RadioMedia = { id, title, source_type, original_filename, duration_ms, file_size: 1_520_000, sha256: `tutorial-${id}`, gain_db: 0 };
    this.library.media.push(media);
    return structuredClone(media);
  }
}
