// @vitest-environment node
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { errorText } from '../bridge/nativeBridge';
import { SETTINGS_TABS } from '../controller/state';
import { en } from './en';
import { FIXED_ENGLISH, FIXED_TEXTS } from './fixedTexts';
import { fr } from './fr';
import { enumText, tableFor, translate, translator } from './table';

const SOURCES = fileURLToPath(new URL('..', import.meta.url));

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
  });
}

// The string literals inside every `t(…)` and `textKey(…)` call of the page.
function keysInCode(): Map<string, string> {
  const found = new Map<string, string>();
  for (const file of sourceFiles(SOURCES)) {
    const text = readFileSync(file, 'utf8');
    for (const call of text.matchAll(/\b(?:t|textKey)\(/g)) {
      let depth = 1;
      let end = call.index + call[0].length;
      while (end < text.length && depth > 0) {
        if (text[end] === '(') depth += 1;
        if (text[end] === ')') depth -= 1;
        end += 1;
      }
      const args = text.slice(call.index + call[0].length, end - 1);
      // Literals compared against are conditions, not keys.
      for (const literal of args.matchAll(/'([^'\n]*)'/g)) {
        if (/[=!]==\s*$/.test(args.slice(0, literal.index))) continue;
        found.set(literal[1]!, file.slice(SOURCES.length));
      }
    }
  }
  return found;
}

describe('text tables', () => {
  it('hold the same keys in the same order in both languages, each with a text', () => {
    expect(Object.keys(fr)).toEqual(Object.keys(en));
    for (const table of [en, fr]) {
      for (const [key, text] of Object.entries(table)) {
        expect(key).toMatch(/^[a-z][a-z0-9_-]*$/);
        expect(text, key).not.toBe('');
      }
    }
  });

  it('have every key the page asks for', () => {
    const used = keysInCode();
    expect(used.size).toBeGreaterThan(40);
    const missing = [...used].filter(([key]) => !(key in en)).map(([key, file]) => `${key} (${file})`);
    expect(missing).toEqual([]);
  });

  it('have every key the page computes', () => {
    const pages = ['communications', 'joined_networks', 'operation', 'radio', 'settings', 'diagnostics'];
    const computed = [
      ...pages,
      ...SETTINGS_TABS.map((tab) => `settings_${tab}`),
      ...['CONNECTED', 'OFFLINE', 'DEGRADED', 'RECONNECTING', 'DISCONNECTED'].map((v) => v.toLowerCase()),
      ...['GENERAL', 'COLLABORATIVE', 'OPERATION', 'MIX', 'DUCK', 'EXCLUSIVE'].map((v) => v.toLowerCase()),
      ...['x', 'y'].map((axis) => `overlay_${axis}`),
      ...['preparing', 'transferring', 'verifying', 'importing', 'complete', 'error'].map((p) => `radio_transfer_phase_${p}`),
      ...['high_contrast', 'reduced_motion', 'compact', 'share_diagnostics', 'common_ptt', 'next', 'previous'],
      // Failures the page raises itself.
      ...['client_access_required', 'subscription_required', 'input_disconnected'].map((code) => `error_${code}`),
    ];
    expect(computed.filter((key) => !(key in en))).toEqual([]);
  });

  it('read exactly as fixed with the service', () => {
    const wrong = FIXED_TEXTS.filter(([key, english, french]) => en[key] !== english || fr[key] !== french);
    expect(wrong.map(([key]) => [key, en[key], fr[key]])).toEqual([]);
    expect(FIXED_ENGLISH.filter(([key, english]) => en[key] !== english)).toEqual([]);
    expect(FIXED_TEXTS.length + FIXED_ENGLISH.length).toBe(137 + 21);
  });

  // The service's 133, the native side's "input_unavailable", "radio_file_empty",
  // "update_not_installable" and "update_in_progress", and the 19 radio and
  // request codes below.
  it('hold 156 error texts, one per failure code', () => {
    expect(Object.keys(en).filter((key) => key.startsWith('error_'))).toHaveLength(156);
  });

  // Every failure the radio commands, the backend request behind them and
  // the console itself answer with, so none shows as the generic failure.
  it('have a text of its own for every failure the radio console can meet', () => {
    const codes = [
      // The radio commands.
      ...['radio_storage_unavailable', 'radio_library_unavailable', 'radio_library_invalid', 'radio_file_dialog_failed'],
      ...['radio_file_unavailable', 'radio_file_empty', 'radio_file_too_large', 'radio_unsupported_format', 'radio_import_failed'],
      ...['radio_media_not_found', 'invalid_preferences', 'invalid_name', 'radio_playlist_not_found', 'organization_required'],
      ...['ffmpeg_unavailable', 'radio_not_playing', 'radio_not_paused', 'invalid_radio_state', 'config_unavailable'],
      ...['radio_media_missing', 'radio_transfer_unavailable', 'radio_transfer_hash_mismatch', 'invalid_youtube_url'],
      ...['yt_dlp_unavailable', 'yt_dlp_integrity_failed', 'youtube_metadata_failed', 'youtube_media_unavailable'],
      ...['youtube_authentication_required', 'youtube_download_failed', 'youtube_playlist_too_large'],
      ...['radio_decode_failed', 'radio_livekit_failed', 'radio_transfer_quota', 'radio_probe_timeout', 'radio_storage_limit_reached'],
      // The backend request.
      ...['session_required', 'session_expired', 'invalid_request', 'invalid_response', 'rate_limited', 'server_busy'],
      ...['request_timed_out', 'permission_denied', 'not_found', 'api_unavailable', 'maintenance_in_progress'],
      // The console's own.
      ...['radio_select_regisseur', 'radio_playlist_empty'],
    ];
    const missing = ['en', 'fr'].flatMap((language) =>
      codes.filter((code) => errorText(code, language) === errorText('request_failed', language)).map((code) => `${language}:${code}`),
    );
    expect(missing).toEqual([]);
  });

  it('follow the typography of the tables', () => {
    // Fixed with the service as it stands there.
    const straightApostrophe = new Set(['en:error_subscription_required']);
    const problems: string[] = [];
    for (const [language, table] of [['en', en], ['fr', fr]] as const) {
      for (const [key, text] of Object.entries(table)) {
        const at = `${language}:${key}`;
        if (text !== text.trim()) problems.push(`${at} has surrounding spaces`);
        if (/[\n\r{}]/.test(text)) problems.push(`${at} holds a line break or a placeholder`);
        if (text.includes('...')) problems.push(`${at} uses three dots instead of "…"`);
        if (text.includes("'") && !straightApostrophe.has(at)) problems.push(`${at} uses a straight apostrophe`);
        if (/[\u00a0\u202f]/.test(text)) problems.push(`${at} holds a non-breaking space`);
      }
    }
    expect(problems).toEqual([]);
  });

  it('put an ordinary space before ":", ";" and "?" in French', () => {
    const wrong = Object.entries(fr).filter(([, text]) => /[^ ][:;?]|[\u00a0\u202f][:;?]/.test(text));
    expect(wrong).toEqual([]);
    expect(fr.transmission_check).toBe('Pourquoi ne puis-je pas parler ?');
  });
});

describe('lookup', () => {
  it.each([
    { language: 'en', text: 'Settings' },
    { language: 'fr', text: 'Paramètres' },
    { language: '', text: 'Paramètres' },
    { language: 'de', text: 'Paramètres' },
  ])('"$language" shows "$text"', ({ language, text }) => {
    expect(translator(language)('settings')).toBe(text);
  });

  it('shows a missing key as itself, with no fallback to the other language', () => {
    expect(translate(tableFor('en'), 'no_such_key')).toBe('no_such_key');
    expect(enumText(translator('en'), 'UNKNOWN_STATE')).toBe('unknown_state');
    expect(enumText(translator('fr'), 'DEGRADED')).toBe('Connexion dégradée');
  });

  it.each([
    { code: 'tx_denied', text: 'You cannot transmit on this network. Check your microphone and TX permission.' },
    { code: 'radio_select_regisseur', text: 'Choose an operator to share this media with, then share it again.' },
    { code: 'no_such_code', text: 'The request failed. Retry or contact a manager.' },
    { code: 'native_required', text: 'Open the ZORVEL desktop app to connect Discord and your devices.' },
  ])('shows the failure $code', ({ code, text }) => {
    expect(errorText(code, 'en')).toBe(text);
  });

  it('switches "Continue with Discord" with the language held in memory', () => {
    expect([translator('en')('discord_login'), translator('fr')('discord_login')]).toEqual([
      'Continue with Discord',
      'Continuer avec Discord',
    ]);
  });
});
