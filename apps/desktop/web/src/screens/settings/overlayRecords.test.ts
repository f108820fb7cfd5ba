import { describe, expect, it } from 'vitest';
import { overlayPosition } from './overlayRecords';

describe('the overlay position fields', () => {
  // The native record holds whole numbers in the fields' bounds: anything
  // else would make every later save of the preferences fail.
  it.each([
    ['', 0],
    ['24', 24],
    ['-120', -120],
    ['10.5', 11],
    ['-0.4', 0],
    ['99999999999', 32768],
    ['-99999999999', -32768],
    ['1e400', 0],
    ['abc', 0],
  ])('reads %j as %d', (text, value) => {
    expect(overlayPosition(text)).toBe(value);
  });
});
