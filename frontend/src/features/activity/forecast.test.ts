import { describe, expect, it } from 'vitest';
import type { FreeSpaceReading } from '../../ipc';
import { DAY_S, dailyLows, forecastOf, forecastOnce, quantile } from './forecast';

const TOTAL = 1_000_000_000_000;
const START = 20_000 * DAY_S; // a UTC midnight

// One reading at noon of each day, losing `loss(day)` bytes a day from `free0`.
function days(n: number, free0: number, loss: (day: number) => number): FreeSpaceReading[] {
  const out: FreeSpaceReading[] = [];
  let free = free0;
  for (let d = 0; d < n; d++) {
    if (d > 0) free -= loss(d);
    out.push({ at: START + d * DAY_S + DAY_S / 2, free, total: TOTAL });
  }
  return out;
}
const now = START + 10 * DAY_S;

describe('dailyLows', () => {
  it('keeps the least free reading of each UTC day, placed at the day start, oldest first', () => {
    const lows = dailyLows([
      { at: START + DAY_S + 10, free: 50, total: TOTAL },
      { at: START + 100, free: 90, total: TOTAL },
      { at: START + 200, free: 70, total: TOTAL },
      { at: START + 300, free: 80, total: TOTAL },
    ]);
    expect(lows).toEqual([{ at: START, free: 70 }, { at: START + DAY_S, free: 50 }]);
  });
});

describe('quantile', () => {
  it.each([
    [[1, 2, 3, 4], 0.5, 2.5],
    [[1, 2, 3, 4], 0.25, 1.75],
    [[1, 2, 3, 4], 0.75, 3.25],
    [[7], 0.75, 7],
  ])('of %j at %f is %f', (values, q, expected) => expect(quantile(values, q)).toBeCloseTo(expected));
});

describe('forecastOf', () => {
  it('needs seven days: six give the count of days so far', () => {
    expect(forecastOf(days(6, 500e9, () => 2e9), now)).toEqual({ kind: 'notEnough', days: 6 });
  });

  it('calls a median loss of 40 MB a day steady', () => {
    expect(forecastOf(days(7, 500e9, () => 40_000_000), now)).toEqual({ kind: 'steady', days: 7 });
  });

  it('projects the day a tenth is left from the median, with the quartiles as the range', () => {
    // Losses of 1, 2, ... 9 GB: the median rate is −5 GB a day, the quartiles −7 and −3.
    const samples = days(10, 300e9, (d) => d * 1e9);
    const f = forecastOf(samples, now);
    const newest = samples[samples.length - 1].free;
    const room = newest - TOTAL / 10;
    expect(f).toMatchObject({ kind: 'shrinking', days: 10, lossPerDay: 5e9, low: false });
    if (f.kind !== 'shrinking') return;
    expect(f.projected).toBeCloseTo(now + (room / 5e9) * DAY_S);
    expect(f.earliest).toBeCloseTo(now + (room / 7e9) * DAY_S);
    expect(f.latest).toBeCloseTo(now + (room / 3e9) * DAY_S);
  });

  it('has no latest day when the upper quartile does not lose space, and is low once past a tenth', () => {
    // Alternating big losses and small gains: median still a loss, 0.75 quantile a gain.
    const samples = days(9, 100e9, (d) => (d % 2 === 0 ? -1e9 : 3e9));
    const f = forecastOf(samples, now);
    expect(f).toMatchObject({ kind: 'shrinking', latest: null, low: true });
    if (f.kind === 'shrinking') expect(f.projected).toBe(now); // no room left: the day is now
  });
});

describe('forecastOnce', () => {
  it('computes one forecast per answer, and anew for another answer', () => {
    const answer = days(10, 500e9, () => 1e9);
    const first = forecastOnce(answer, now);
    expect(first).toEqual(forecastOf(answer, now));
    expect(forecastOnce(answer, now + DAY_S)).toBe(first);  // the same answer read by a second tile
    const next = days(10, 500e9, () => 1e9);
    expect(forecastOnce(next, now + DAY_S)).toEqual(forecastOf(next, now + DAY_S));
    expect(forecastOnce(next, now + DAY_S)).not.toEqual(first);
  });
});
