// The storage forecast over the free-space history of the startup volume, shared by My Activity and Rired Iroz.
// Pure: samples and the current time in, a verdict out. Costs one sort of the daily rates.
import type { FreeSpaceReading } from '../../ipc';

export const DAY_S = 86_400;
export const FORECAST_WINDOW_S = 2_592_000; // 30 days of history, and "soon" for the warnings
export const MIN_DAYS = 7;
export const STEADY_RATE = -50_000_000; // bytes a day: a median above it is no trend

export type Forecast =
  | { kind: 'notEnough'; days: number }
  | { kind: 'steady'; days: number }
  | {
      kind: 'shrinking';
      days: number;
      /** Bytes lost a day, by the median rate (positive). */
      lossPerDay: number;
      /** Seconds since 1970 when a tenth of the disk is left, at each rate. */
      projected: number;
      earliest: number;
      latest: number | null;
      low: boolean;
    };

/** The reading with the least free space of each UTC day, placed at the day's start; oldest first. */
export function dailyLows(samples: readonly FreeSpaceReading[]): { at: number; free: number }[] {
  const lows = new Map<number, number>();
  for (const s of samples) {
    const day = Math.floor(s.at / DAY_S);
    const kept = lows.get(day);
    if (kept === undefined || s.free < kept) lows.set(day, s.free);
  }
  return [...lows.entries()].sort((a, b) => a[0] - b[0]).map(([day, free]) => ({ at: day * DAY_S, free }));
}

/** Linear interpolation at (count − 1) × q over sorted values. */
export function quantile(sorted: readonly number[], q: number): number {
  if (sorted.length === 0) return 0;
  const at = (sorted.length - 1) * q;
  const low = Math.floor(at);
  const high = Math.min(sorted.length - 1, low + 1);
  return sorted[low] + (sorted[high] - sorted[low]) * (at - low);
}

export function forecastOf(samples: readonly FreeSpaceReading[], now: number): Forecast {
  const days = dailyLows(samples);
  if (days.length < MIN_DAYS) return { kind: 'notEnough', days: days.length };
  const rates: number[] = [];
  for (let i = 1; i < days.length; i++)
    rates.push(((days[i].free - days[i - 1].free) / (days[i].at - days[i - 1].at)) * DAY_S);
  rates.sort((a, b) => a - b);
  const median = quantile(rates, 0.5);
  if (median > STEADY_RATE) return { kind: 'steady', days: days.length };
  let newest = samples[0];
  for (const s of samples) if (s.at >= newest.at) newest = s;
  const room = newest.free - newest.total / 10;
  const reach = (rate: number) => now + (Math.max(0, room) / -rate) * DAY_S;
  const upper = quantile(rates, 0.75);
  return {
    kind: 'shrinking', days: days.length, lossPerDay: -median, projected: reach(median),
    earliest: reach(Math.min(quantile(rates, 0.25), median)), latest: upper < 0 ? reach(upper) : null, low: room <= 0,
  };
}

// One forecast per answer, however many tiles and screens show it; a new read is a new answer.
const forecasts = new WeakMap<readonly FreeSpaceReading[], Forecast>();
export function forecastOnce(samples: readonly FreeSpaceReading[], now = Date.now() / 1000): Forecast {
  let forecast = forecasts.get(samples);
  if (!forecast) forecasts.set(samples, (forecast = forecastOf(samples, now)));
  return forecast;
}
