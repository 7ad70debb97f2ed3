// Decisions of the live views: display names, the working-hardest order, pressure words and uptime text.
import type { ActivitySample, FreeSpaceReading, GrowthRow, ProcessRow } from '../../ipc/types';

export const HISTORY_LIMIT = 90;

export type PressureLevel = 0 | 1 | 2 | 4;
export const PRESSURE_WORD: Readonly<Record<number, string>> = { 1: 'normal', 2: 'elevated', 4: 'critical' };
export const PRESSURE_TONE: Readonly<Record<number, 'good' | 'warn' | 'risk'>> = { 1: 'good', 2: 'warn', 4: 'risk' };

const bundleName = (app: string): string => {
  const last = app.slice(app.lastIndexOf('/') + 1);
  return last.endsWith('.app') ? last.slice(0, -4) : last;
};

// The desktop entry's name; else the bundle's name when it begins with the process name, else the process name.
export function displayName(p: Pick<ProcessRow, 'name' | 'app' | 'appName'>): string {
  if (p.appName) return p.appName;
  if (p.app) {
    const bundle = bundleName(p.app);
    if (bundle.startsWith(p.name)) return bundle;
  }
  return p.name;
}

// Whether a row may offer Quit: ours and not us, in an application: any of this system's (a desktop entry's
// program, an AppImage, a Flatpak app), or a bundle whose name begins with the process name.
export function canQuit(p: ProcessRow): boolean {
  if (!p.mine || !p.app) return false;
  const bundle = bundleName(p.app);
  if (bundle === 'Quindle' || p.appName === 'Quindle') return false;
  return !p.app.endsWith('.app') || bundle.startsWith(p.name);
}

// Each process's processor use averaged over the last five samples, absent samples counting 0.
// One process across samples: its pid and start time, so a new process at an ended one's pid is another row.
export const processKey = (p: Pick<ProcessRow, 'pid' | 'started'>): string => `${p.pid}@${p.started ?? ''}`;

export function averageCpu(history: readonly ActivitySample[]): Map<string, number> {
  const last = history.slice(-5);
  const sums = new Map<string, number>();
  for (const sample of last) for (const p of sample.processes) sums.set(processKey(p), (sums.get(processKey(p)) ?? 0) + p.cpu);
  const out = new Map<string, number>();
  for (const [key, sum] of sums) out.set(key, sum / 5);
  return out;
}

export type OrderBy = 'cpu' | 'memory';

export function workingHardest(history: readonly ActivitySample[], order: OrderBy, limit = 12): (ProcessRow & { average: number })[] {
  const newest = history[history.length - 1];
  if (!newest) return [];
  const average = averageCpu(history);
  const rows = newest.processes.map((p) => ({ ...p, average: average.get(processKey(p)) ?? 0 }));
  rows.sort((a, b) => (order === 'cpu' ? b.average - a.average : b.memory - a.memory));
  return rows.slice(0, limit);
}

const unit = (n: number, word: string): string => `${n} ${word}${n === 1 ? '' : 's'}`;

// "2 days, 3 hours", "4 hours, 5 minutes", "7 minutes".
export function uptimeText(seconds: number): string {
  const days = Math.floor(seconds / 86400);
  const hours = Math.floor((seconds % 86400) / 3600);
  const minutes = Math.floor((seconds % 3600) / 60);
  if (days > 0) return `${unit(days, 'day')}, ${unit(hours, 'hour')}`;
  if (hours > 0) return `${unit(hours, 'hour')}, ${unit(minutes, 'minute')}`;
  return unit(minutes, 'minute');
}

// The memory breakdown of the side card: each share of the total and what is left free.
export function memoryParts(m: ActivitySample['memory']): { label: string; bytes: number }[] {
  const parts = [
    { label: 'Apps', bytes: m.app },
    { label: 'Wired', bytes: m.wired },
    { label: 'Compressed', bytes: m.compressed },
    { label: 'Cached files', bytes: m.cached },
  ];
  const taken = parts.reduce((s, p) => s + p.bytes, 0);
  return [...parts, { label: 'Free', bytes: Math.max(0, m.total - taken) }];
}

// The last `n` values right-aligned, and the scale: the larger of `floor` and the values.
export function sparkScale(values: readonly number[], floor: number): number {
  return values.reduce((max, v) => Math.max(max, v), floor);
}

// ---- Storage mode ----

export type GrowthWindow = 0 | 1 | 2;  // the last minute, 5 minutes, hour

export function growthTotal(rows: readonly GrowthRow[], window: GrowthWindow): number {
  return rows.reduce((sum, r) => sum + (r.windows[window] ?? 0), 0);
}

// "+" or "−" (a minus sign) and the bytes; shrinking is good news.
export function signedBytes(n: number, format: (bytes: number) => string): { text: string; shrinking: boolean } {
  return { text: `${n < 0 ? '−' : '+'}${format(Math.abs(n))}`, shrinking: n < 0 };
}

// Spark bars: each at least 6% tall, against the largest absolute value.
export function sparkBars(spark: readonly number[]): { height: number; tone: 'grow' | 'shrink' | 'still' }[] {
  const top = Math.max(1, ...spark.map((v) => Math.abs(v)));
  return spark.map((v) => ({ height: Math.max(6, (Math.abs(v) / top) * 100), tone: v > 0 ? 'grow' : v < 0 ? 'shrink' : 'still' }));
}

export function gaugeTone(used: number): 'risk' | 'warn' | undefined {
  return used >= 0.9 ? 'risk' : used >= 0.85 ? 'warn' : undefined;
}

export interface FreeSpaceChart {
  line: string;   // the free-space line over the area
  area: string;   // the same, closed down to the bottom edge
  newest: number;
  change: number; // newest minus the first reading
}

// The free-space line over a width × height area; the vertical range runs from
// max − max(max − min, 2% of max, 1 byte) to max. None with fewer than two readings.
export function freeSpaceChart(readings: readonly FreeSpaceReading[], width = 300, height = 90): FreeSpaceChart | null {
  if (readings.length < 2) return null;
  const free = readings.map((r) => r.free);
  const max = Math.max(...free);
  const min = Math.min(...free);
  const span = Math.max(max - min, max * 0.02, 1);
  const first = readings[0].at;
  const last = readings[readings.length - 1].at;
  const x = (at: number) => (last === first ? 0 : ((at - first) / (last - first)) * width);
  const y = (v: number) => height - ((v - (max - span)) / span) * height;
  const points = readings.map((r) => `${x(r.at).toFixed(1)},${y(r.free).toFixed(1)}`);
  const line = `M${points.join(' L')}`;
  return { line, area: `${line} L${width},${height} L0,${height} Z`, newest: free[free.length - 1], change: free[free.length - 1] - free[0] };
}
