import { describe, expect, it } from 'vitest';
import type { HistogramBin } from '../../ipc';
import { keptBins, labelStride, niceTicks, placePins, positionOf, shortSize } from './histogram';

const bin = (lo: number, hi: number, bytes: number): HistogramBin => ({ lo, hi, files: bytes ? 1 : 0, bytes, byCategory: [] });

describe('size histogram', () => {
  it.each([[0, '0 B'], [999, '999 B'], [1000, '1 KB'], [1500, '1.5 KB'], [10_000, '10 KB'], [2.5e15, '2500 TB']])(
    'short size of %i is %s', (n, text) => expect(shortSize(n)).toBe(text));

  it('drops empty bins at both ends and keeps the empty slot between', () => {
    const bins = [bin(0, 1, 0), bin(1, 10, 5), bin(10, 100, 0), bin(100, 1000, 3), bin(1000, 1e4, 0)];
    expect(keptBins(bins).map((b) => b.lo)).toEqual([1, 10, 100]);
    expect(keptBins([bin(0, 1, 0)])).toEqual([]);
  });

  it('places sizes on a log scale within their bin, and beyond the last bin at the right end', () => {
    const bins = [bin(1, 10, 1), bin(10, 100, 1)];
    expect(positionOf(bins, 1)).toBe(0);
    expect(positionOf(bins, 10)).toBe(0.5);
    expect(positionOf(bins, Math.sqrt(1000))).toBeCloseTo(0.75, 6);
    expect(positionOf(bins, 1e9)).toBe(1);
  });

  it('lifts a pin that crowds an earlier one', () => {
    const pins = placePins([{ label: 'Typical file 1 MB', position: 0.5 }, { label: 'Half the space ≥ 2 MB', position: 0.52 }], 2, 400);
    expect(pins.map((p) => p.lifted)).toEqual([false, true]);
    const apart = placePins([{ label: 'a', position: 0 }, { label: 'b', position: 1 }], 2, 400);
    expect(apart.every((p) => !p.lifted)).toBe(true);
    expect(apart[0].centre).toBeGreaterThanOrEqual(2 + apart[0].width / 2);
  });

  it.each([[90, [50]], [1000, [500, 1000]], [40, [10, 20, 30, 40]], [0, []]])('ticks up to %i', (max, ticks) =>
    expect(niceTicks(max)).toEqual(ticks));

  it('labels at most one bin per 70 px', () => expect([labelStride(20, 350), labelStride(3, 700)]).toEqual([4, 1]));
});
