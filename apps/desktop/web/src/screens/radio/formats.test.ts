import { describe, expect, it } from 'vitest';
import { translator } from '../../i18n/table';
import { dbToVolume, ENGLISH_NUMBERS, formatDuration, formatGain, formatLevel, formatSize, formatVolume, meterPercent, numberStyle } from './formats';

describe('radio formats', () => {
  it.each([
    [null, '—'],
    [-1, '—'],
    [0, '0:00'],
    [245_000, '4:05'],
    [59_600, '1:00'],
    [3_725_000, '62:05'],
  ])('duration %s reads %s', (ms, text) => expect(formatDuration(ms)).toBe(text));

  it.each([
    [0, '0 KB'],
    [1_048_575, '1024 KB'],
    [1_048_576, '1.0 MB'],
    [5_400_000, '5.1 MB'],
  ])('size %s reads %s', (bytes, text) => expect(formatSize(bytes)).toBe(text));

  it.each([
    [3, '+3 dB'],
    [0, '0 dB'],
    [-12, '-12 dB'],
    [Number.NaN, '0 dB'],
  ])('media gain %s reads %s', (db, text) => expect(formatGain(db)).toBe(text));

  it.each([
    [0, '\u2212∞ dB'],
    [1, '0.0 dB'],
    [2, '+6.0 dB'],
    [0.5, '-6.0 dB'],
    [0.0001, '-60.0 dB'],
  ])('broadcast volume %s reads %s', (volume, text) => expect(formatVolume(volume)).toBe(text));

  it.each([
    [-60, '\u2212∞ dBFS'],
    [-75, '\u2212∞ dBFS'],
    [-12.34, '-12.3 dBFS'],
    [0, '0.0 dBFS'],
  ])('level %s reads %s', (dbfs, text) => expect(formatLevel(dbfs)).toBe(text));

  it.each([
    // dB, ceiling, linear sent
    [-60, 1, 0],
    [-80, 1, 0],
    [0, 1, 1],
    [6, 1, 1],
    [-6, 1, 10 ** (-6 / 20)],
    [6, 2, 10 ** (6 / 20)],
    [0, 0.5, 0.5],
  ])('the slider at %s dB under a ceiling of %s sends %s', (db, ceiling, linear) => {
    expect(dbToVolume(db, ceiling)).toBeCloseTo(linear, 6);
  });

  it.each([
    [-60, 0],
    [-30, 50],
    [0, 100],
    [12, 100],
    [Number.NaN, 0],
  ])('meter position of %s dBFS is %s %', (dbfs, percent) => expect(meterPercent(dbfs)).toBe(percent));

  it('writes numbers in the language’s own style', () => {
    const french = numberStyle(translator('fr'));
    expect([formatSize(720_000, french), formatSize(4_300_000, french), formatVolume(1, french), formatVolume(0.5, french)]).toEqual([
      '703 Ko',
      '4,1 Mo',
      '0,0 dB',
      '-6,0 dB',
    ]);
    expect(formatLevel(-18.26, french)).toBe('-18,3 dBFS');
    expect(numberStyle(translator('en'))).toEqual(ENGLISH_NUMBERS);
  });
});
