// The Age Map's heat grid: levels, cell sizes, colours and the text colour that reads on each cell.
import type { MonthCell } from '../../ipc';
import { channels } from './colour';

export const HEAT = { levels: 4, maxCell: 44, minCell: 18, gap: 4, labelColumn: 40, printed: 6, printMin: 40 } as const;
export const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'] as const;
export const MONTH_NAMES = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October',
  'November', 'December'] as const;

export function heatLevel(value: number, largest: number): number {
  if (value <= 0 || largest <= 0) return 0;
  return Math.min(HEAT.levels, Math.max(1, Math.ceil((value / largest) * HEAT.levels)));
}

export const levelPercent = (level: number): number => Math.round(14 + (level / HEAT.levels) * 86);

export function cellSize(width: number | null): number {
  if (width === null) return HEAT.maxCell;
  const size = Math.floor((width - HEAT.labelColumn - 12 * HEAT.gap) / 12);
  return Math.min(HEAT.maxCell, Math.max(HEAT.minCell, size));
}

export const cellRadius = (cell: number): number => Math.max(3, Math.round(cell * 0.2));

export interface HeatRow {
  year: number;
  cells: number[]; // bytes per month, January first
}

/** Rows of the years present, newest first. */
export function heatRows(months: readonly MonthCell[]): HeatRow[] {
  const years = new Map<number, number[]>();
  for (const m of months) {
    if (m.month < 1 || m.month > 12) continue;
    const row = years.get(m.year) ?? new Array<number>(12).fill(0);
    row[m.month - 1] += m.bytes;
    years.set(m.year, row);
  }
  return [...years.entries()].sort((a, b) => b[0] - a[0]).map(([year, cells]) => ({ year, cells }));
}

/** "year-month" keys of the six largest non-zero cells. */
export function printedCells(rows: readonly HeatRow[]): Set<string> {
  const all = rows.flatMap((r) => r.cells.map((bytes, i) => ({ key: `${r.year}-${i + 1}`, bytes }))).filter((c) => c.bytes > 0);
  all.sort((a, b) => b.bytes - a.bytes);
  return new Set(all.slice(0, HEAT.printed).map((c) => c.key));
}

const HEX6 = /^#[0-9a-f]{6}$/i;

function luminance([r, g, b]: [number, number, number]): number {
  const lin = (c: number) => {
    const s = c / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

/** Whether a cell of `hue` over `track` at `percent` takes the dark text ("dark") or the light one. */
export function cellTextTone(hue: string, track: string, percent: number): 'dark' | 'light' {
  if (!HEX6.test(hue) || !HEX6.test(track)) return 'light';
  const p = percent / 100;
  const a = channels(hue);
  const b = channels(track);
  const mixed: [number, number, number] = [0, 1, 2].map((i) => a[i] * p + b[i] * (1 - p)) as [number, number, number];
  return luminance(mixed) > 0.18 ? 'dark' : 'light';
}
