// The size histogram's geometry: kept bins, the log position of a size, pins, grid ticks and axis labels.
import type { HistogramBin } from '../../ipc';

export const CHART = { height: 150, top: 28, right: 46, bottom: 22, left: 2, minWidth: 240, gap: 3, minBar: 2,
  pinHeight: 15, pinRadius: 7.5, pinCharWidth: 5.7, pinPadding: 14, lift: 17, labelEvery: 70 } as const;

const SHORT_UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

/** 1000 → "1 KB", 1500 → "1.5 KB", 10,000 → "10 KB". */
export function shortSize(bytes: number): string {
  let value = Math.max(0, bytes);
  let unit = 0;
  while (value >= 1000 && unit < SHORT_UNITS.length - 1) {
    value /= 1000;
    unit++;
  }
  const text = value < 10 ? value.toFixed(1).replace(/\.0$/, '') : Math.round(value).toFixed(0);
  return `${text} ${SHORT_UNITS[unit]}`;
}

/** The bins between the first and the last that hold bytes. */
export function keptBins(bins: readonly HistogramBin[]): HistogramBin[] {
  let first = 0;
  let last = bins.length - 1;
  while (first <= last && bins[first].bytes <= 0) first++;
  while (last >= first && bins[last].bytes <= 0) last--;
  return bins.slice(first, last + 1);
}

/** Where a size sits on the axis, as a fraction of the plot's width. */
export function positionOf(bins: readonly HistogramBin[], size: number): number {
  if (bins.length === 0) return 0;
  let i = bins.findIndex((b) => size < b.hi);
  if (i < 0) i = bins.length - 1;
  const bin = bins[i];
  const u = Math.max(bin.lo, 1);
  const f = size <= u ? 0 : Math.min(1, Math.max(0, Math.log(size / u) / Math.log(bin.hi / u)));
  return (i + (Number.isFinite(f) ? f : 1)) / bins.length;
}

export interface Pin {
  label: string;
  centre: number;
  width: number;
  lifted: boolean;
  x: number;
}

/** Pills centred on their sizes within the plot; one too close to an earlier unlifted pill is lifted. */
export function placePins(pins: readonly { label: string; position: number }[], plotLeft: number, plotWidth: number): Pin[] {
  const placed: Pin[] = [];
  for (const p of pins) {
    const width = p.label.length * CHART.pinCharWidth + CHART.pinPadding;
    const x = plotLeft + p.position * plotWidth;
    const centre = Math.min(plotLeft + plotWidth - width / 2, Math.max(plotLeft + width / 2, x));
    const lifted = placed.some((q) => !q.lifted && Math.abs(q.centre - centre) < (q.width + width) / 2 + 6);
    placed.push({ label: p.label, centre, width, lifted, x: Math.min(plotLeft + plotWidth, Math.max(plotLeft, x)) });
  }
  return placed;
}

/** About three round ticks above 0 and not above the largest total. */
export function niceTicks(max: number): number[] {
  if (!(max > 0)) return [];
  const raw = max / 3;
  const power = 10 ** Math.floor(Math.log10(raw));
  const f = raw / power;
  const step = (f < 1.5 ? 1 : f < 3 ? 2 : f < 7 ? 5 : 10) * power;
  const ticks: number[] = [];
  for (let t = step; t <= max * (1 + 1e-9); t += step) ticks.push(t);
  return ticks;
}

/** Every k-th bin carries an axis label, so that at most one label falls in 70 px. */
export const labelStride = (bins: number, plotWidth: number): number =>
  Math.max(1, Math.ceil(bins / Math.max(1, Math.floor(plotWidth / CHART.labelEvery))));

export function binLine(bin: HistogramBin, bytes: (n: number) => string, count: (n: number) => string): string {
  return `${shortSize(bin.lo)} to ${shortSize(bin.hi)}: ${bytes(bin.bytes)} in ${count(bin.files)} ${bin.files === 1 ? 'file' : 'files'}`;
}
