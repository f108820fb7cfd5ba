// How the console writes durations, sizes, gains, volumes and levels.
import type { Translate } from '../../i18n/table';

const MINUS = '\u2212';
export const FLOOR_DB = -60;

// The language's decimal separator and size units.
export type NumberStyle = { decimal: string; kilobytes: string; megabytes: string };
export const ENGLISH_NUMBERS: NumberStyle = { decimal: '.', kilobytes: 'KB', megabytes: 'MB' };

export function numberStyle(t: Translate): NumberStyle {
  return { decimal: t('number_decimal_separator'), kilobytes: t('unit_kilobytes'), megabytes: t('unit_megabytes') };
}

export function formatDuration(ms: unknown): string {
  if (typeof ms !== 'number' || !Number.isFinite(ms) || ms < 0) return '—';
  const seconds = Math.round(ms / 1000);
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

export function formatSize(bytes: unknown, style: NumberStyle = ENGLISH_NUMBERS): string {
  const value = typeof bytes === 'number' && Number.isFinite(bytes) ? bytes : 0;
  if (value < 1_048_576) return `${(value / 1024).toFixed(0)} ${style.kilobytes}`;
  return `${decimal(value / 1_048_576, style)} ${style.megabytes}`;
}

export function formatGain(db: unknown): string {
  const value = typeof db === 'number' && Number.isFinite(db) ? Math.round(db) : 0;
  return `${value > 0 ? '+' : ''}${value} dB`;
}

// Silence is written with the typographic minus; numbers as they are, with
// one decimal.
function decimal(value: number, style: NumberStyle): string {
  const text = value.toFixed(1);
  return (text === '-0.0' ? '0.0' : text).replace('.', style.decimal);
}

export function formatVolume(linear: number, style: NumberStyle = ENGLISH_NUMBERS): string {
  if (!(linear > 0)) return `${MINUS}∞ dB`;
  const db = Math.max(FLOOR_DB, 20 * Math.log10(linear));
  return `${db > 0 ? '+' : ''}${decimal(db, style)} dB`;
}

export function formatLevel(dbfs: number, style: NumberStyle = ENGLISH_NUMBERS): string {
  if (!(dbfs > FLOOR_DB)) return `${MINUS}∞ dBFS`;
  return `${decimal(dbfs, style)} dBFS`;
}

// The station's ceiling in dB, which is the volume slider's top.
export function volumeToDb(linear: number): number {
  return linear > 0 ? Math.max(FLOOR_DB, 20 * Math.log10(linear)) : FLOOR_DB;
}

// −60 dB and below is silence; the ceiling caps what is sent.
export function dbToVolume(db: number, ceiling: number): number {
  const clamped = Math.min(Math.max(db, FLOOR_DB), volumeToDb(ceiling));
  const linear = clamped <= FLOOR_DB ? 0 : 10 ** (clamped / 20);
  return Math.min(linear, ceiling);
}

export function clamp(value: unknown, low: number, high: number, fallback: number): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return fallback;
  return Math.min(Math.max(value, low), high);
}

// A level's place on the meter, 0 at −60 dBFS and 100 at 0.
export function meterPercent(dbfs: number): number {
  return ((clamp(dbfs, FLOOR_DB, 0, FLOOR_DB) - FLOOR_DB) / -FLOOR_DB) * 100;
}
