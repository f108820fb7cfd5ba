// The records the console reads from the station and the native side.
import type { RadioStation } from '../../bridge/records';

export type Station = RadioStation & {
  revision?: number;
  network_name?: string | null;
  current_title?: string | null;
  current_media_hash?: string | null;
  current_duration_ms?: number | null;
  current_position_ms?: number | null;
  source_kind?: string;
  source_name?: string | null;
  source_is_me?: boolean;
  max_volume?: number;
  automation_enabled?: boolean;
  automation_suspended?: boolean;
};

export type RadioMedia = {
  id: string;
  title: string;
  source_type: string;
  original_filename?: string | null;
  duration_ms?: number | null;
  file_size?: number;
  sha256: string;
  gain_db?: number;
};

export type RadioPlaylist = { id: string; name: string; items: string[]; repeat: boolean };
export type RadioLibrary = { media: RadioMedia[]; playlists: RadioPlaylist[] };
export type RadioRegisseur = { id: string; name: string; is_me: boolean };
export type RadioTransfer = { id: string; filename: string; sender_name: string; size_bytes: number; state: string };

export type YoutubeEntry = { id: string | null; url: string | null; title: string; duration_ms: number | null; index: number };
export type YoutubeMetadata = {
  title: string;
  duration_ms: number | null;
  is_playlist: boolean;
  entry_count: number;
  entries: YoutubeEntry[];
};

export const EMPTY_LIBRARY: RadioLibrary = { media: [], playlists: [] };
