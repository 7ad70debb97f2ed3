// Colour modes of the maps: a node's colour by type, folder or age, the colour arithmetic behind it, and
// the legend's entries.
import { AGE_BUCKET_LABELS, CATEGORY_KEYS, type CategoryKey, type Palette } from '../../settings';
import type { AgeSummary, SizeHistogram, TreeSummary } from '../../ipc';
import type { ColorMode } from '../../window/view';

export const SLOT_NAMES: readonly CategoryKey[] = ['video', 'image', 'developer', 'audio', 'document', 'apps', 'archive'];
export const SYNTHETIC_KIND = 4;
const DAY = 86_400;

export const categoryName = (n: number): CategoryKey => CATEGORY_KEYS[n] ?? 'other';

/** The age bucket (0 youngest … 5) of a modification time seen from the scan's time, both in seconds. */
export function ageBucket(mtime: number, scannedAt: number): number {
  const age = Math.max(0, scannedAt - mtime);
  if (age <= 7 * DAY) return 0;
  if (age <= 30 * DAY) return 1;
  if (age <= 90 * DAY) return 2;
  if (age <= 365 * DAY) return 3;
  if (age <= 730 * DAY) return 4;
  return 5;
}

/** Three channels of a CSS colour; anything but #rgb, #rrggbb, rgb() and rgba() reads as black. */
export function channels(colour: string): [number, number, number] {
  const text = colour.trim();
  let m = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/i.exec(text);
  if (m) return [m[1], m[2], m[3]].map((h) => parseInt(h + h, 16)) as [number, number, number];
  m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(text);
  if (m) return [m[1], m[2], m[3]].map((h) => parseInt(h, 16)) as [number, number, number];
  m = /^rgba?\(\s*([\d.]+)[\s,]+([\d.]+)[\s,]+([\d.]+)/i.exec(text);
  if (m) return [Number(m[1]), Number(m[2]), Number(m[3])];
  return [0, 0, 0];
}

const hex2 = (v: number) => Math.min(255, Math.max(0, Math.round(v))).toString(16).padStart(2, '0');

// A picture mixes the same few pairs thousands of times (folder shades, hover colours).
const mixed = new Map<string, string>();

/** `a` moved towards `b` by `t`, always opaque "#rrggbb". */
export function mix(a: string, b: string, t: number): string {
  const key = `${t} ${a} ${b}`;
  let out = mixed.get(key);
  if (out === undefined) {
    const x = channels(a);
    const y = channels(b);
    out = `#${hex2(x[0] + (y[0] - x[0]) * t)}${hex2(x[1] + (y[1] - x[1]) * t)}${hex2(x[2] + (y[2] - x[2]) * t)}`;
    if (mixed.size >= 1024) mixed.clear();
    mixed.set(key, out);
  }
  return out;
}

/** "transparent", any rgba(), or a colour whose alpha after a slash is below 1. */
export function isTransparent(colour: string): boolean {
  const text = colour.trim().toLowerCase();
  if (text === 'transparent' || text.startsWith('rgba(')) return true;
  const alpha = /\/\s*([\d.]+)\s*\)\s*$/.exec(text);
  return alpha !== null && Number(alpha[1]) < 1;
}

export interface NodeFacts {
  category: number;
  kind: number;
  mtime: number;
  depth: number;
  slot: number; // -1: none
  container: boolean;
}

export function nodeColour(node: NodeFacts, mode: ColorMode, palette: Palette, scannedAt: number, preferTint: boolean): string {
  if (node.kind === SYNTHETIC_KIND) return palette.unaccounted;
  if (mode === 'age') return palette.age[ageBucket(node.mtime, scannedAt)] ?? palette.viz.other;
  if (mode === 'folder') {
    if (node.slot < 0 || node.slot >= SLOT_NAMES.length) return palette.viz.other;
    const tint = palette.tint[SLOT_NAMES[node.slot]];
    const k = Math.min(node.depth, 4);
    return k === 0 ? tint : mix(tint, palette.surface.canvas, k * 0.12);
  }
  const c = categoryName(node.category);
  return node.container || preferTint ? palette.tint[c] : palette.viz[c];
}

export const hoverColour = (colour: string, theme: 'ink' | 'paper'): string =>
  mix(colour, '#ffffff', theme === 'ink' ? 0.1 : 0.06);

/**
 * Branch slots: the root's children by size, largest first, are 0, 1, 2 …; every other row takes its
 * ancestor's among them (at most 64 steps up); the root and rows not under it get -1.
 */
export function branchSlots(count: number, parents: ArrayLike<number>, alloc: ArrayLike<number>, root: number): Int32Array {
  const slots = new Int32Array(count).fill(-1);
  const top: number[] = [];
  for (let i = 0; i < count; i++) if (parents[i] === root && i !== root) top.push(i);
  top.sort((a, b) => alloc[b] - alloc[a] || a - b).forEach((row, slot) => (slots[row] = slot));
  for (let i = 0; i < count; i++) {
    if (i === root || slots[i] >= 0) continue;
    let at = i;
    for (let step = 0; step < 64 && at >= 0; step++) {
      const up = parents[at];
      if (up === root) {
        slots[i] = slots[at];
        break;
      }
      at = up;
    }
  }
  return slots;
}

export interface LegendEntry {
  label: string;
  swatch: string;
  bytes: number | null;
}

const capital = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

// A folder's own figures for the legend, from its size histogram (bytes per category) and its age summary (bytes
// per bucket): the legend of a view at that folder counts what lies under it, not the whole scan.
export function folderFigures(histogram: Pick<SizeHistogram, 'bins'> | undefined, ages: Pick<AgeSummary, 'buckets'> | undefined):
  Pick<TreeSummary, 'typeBytes' | 'ageBytes'> {
  const typeBytes: number[] = [];
  for (const bin of histogram?.bins ?? [])
    bin.byCategory.forEach((bytes, c) => (typeBytes[c] = (typeBytes[c] ?? 0) + bytes));
  return { typeBytes: Array.from(typeBytes, (b) => b ?? 0), ageBytes: (ages?.buckets ?? []).map((b) => b.bytes) };
}

export function legendEntries(mode: ColorMode, palette: Palette, summary: Pick<TreeSummary, 'typeBytes' | 'ageBytes'> | null,
  topFolders: readonly { name: string; alloc: number }[] | undefined): LegendEntry[] {
  if (mode === 'type') {
    const bytes = summary?.typeBytes ?? [];
    return CATEGORY_KEYS.map((key, i) => ({ key, i, bytes: bytes[i] ?? 0 }))
      .filter((e) => e.bytes > 0)
      .sort((a, b) => b.bytes - a.bytes || a.i - b.i)
      .map((e) => ({ label: capital(e.key), swatch: palette.viz[e.key], bytes: e.bytes }));
  }
  if (mode === 'age') {
    return AGE_BUCKET_LABELS.map((label, i) => {
      const bytes = summary?.ageBytes?.[i] ?? 0;
      return { label, swatch: i === 0 ? palette.status.success : palette.age[i], bytes: bytes > 0 ? bytes : null };
    });
  }
  return (topFolders ?? []).slice(0, SLOT_NAMES.length)
    .map((row, i) => ({ label: row.name, swatch: palette.tint[SLOT_NAMES[i]], bytes: row.alloc }));
}
