// Storage History's decisions: picking, which pair compares, change badges, the map of where space moved and
// the changed-folder list. No React, no client.
import { hierarchy, treemap, treemapSquarify } from 'd3-hierarchy';
import { formatBytes, formatCountNoun } from '../../format';
import type { Snapshot, SnapshotDiff, SnapshotDiffRow } from '../../ipc/types';

export const MAP_CELLS = 60;
export const LIST_ROWS = 300;
export const MAP_HEIGHT = 200;

/** Pressing a snapshot picks it, or unpicks it; a third pick drops the oldest. */
export function togglePick(picked: readonly number[], id: number): number[] {
  if (picked.includes(id)) return picked.filter((p) => p !== id);
  return [...picked, id].slice(-2);
}

export type Pair =
  | { kind: 'none' }
  | { kind: 'one' }
  | { kind: 'different' }
  | { kind: 'pair'; before: Snapshot; after: Snapshot };

/** Two picks of one folder compare, the earlier scan as "before" (the higher id first among equal times). */
export function pairOf(snapshots: readonly Snapshot[], picked: readonly number[]): Pair {
  const chosen = picked.map((id) => snapshots.find((s) => s.id === id)).filter((s): s is Snapshot => !!s);
  if (chosen.length === 0) return { kind: 'none' };
  if (chosen.length === 1) return { kind: 'one' };
  const [a, b] = chosen;
  if (a.rootPath !== b.rootPath) return { kind: 'different' };
  const aFirst = a.scannedAt < b.scannedAt || (a.scannedAt === b.scannedAt && a.id < b.id);
  return aFirst ? { kind: 'pair', before: a, after: b } : { kind: 'pair', before: b, after: a };
}

export const PAIR_TEXT: Record<Exclude<Pair['kind'], 'pair'>, string> = {
  none: 'Pick two snapshots to see what moved between them.',
  one: 'Pick one more to compare.',
  different: 'Those two are of different folders, so there is nothing to compare. Pick two scans of the same one.',
};

export type Tone = 'none' | 'grew' | 'shrank';
export interface Badge {
  tone: Tone;
  arrow: string;
  text: string;
}

/** 0: "no change"; growth "▲ +bytes" (danger); shrinkage "▼ −bytes" (success). */
export function changeBadge(bytes: number): Badge {
  if (bytes === 0) return { tone: 'none', arrow: '', text: 'no change' };
  if (bytes > 0) return { tone: 'grew', arrow: '▲', text: `+${formatBytes(bytes)}` };
  return { tone: 'shrank', arrow: '▼', text: `−${formatBytes(-bytes)}` };
}

/** The total change between two scans: "No change" or a sign and bytes. */
export const totalChangeText = (bytes: number): string =>
  bytes === 0 ? 'No change' : bytes > 0 ? `+${formatBytes(bytes)}` : `−${formatBytes(-bytes)}`;

export const folderName = (path: string): string => {
  const trimmed = path.replace(/\/+$/, '');
  return trimmed.slice(trimmed.lastIndexOf('/') + 1) || path;
};

export const savedNotice = (s: Snapshot): string =>
  `Snapshot saved. ${formatBytes(s.totalAlloc)} across ${formatCountNoun(s.entryCount, 'folder')}.`;

export const savedCountText = (n: number): string => (n === 0 ? 'Nothing saved yet' : `${n} saved`);

export interface MapCell {
  path: string;
  name: string;
  ownDelta: number;
  x: number;
  y: number;
  w: number;
  h: number;
  labelled: boolean;
  tooltip: string;
}

/** The rows with an own change, largest first, at most 60, squarified into `width` × 200 as a one-level tree;
 * each cell 2 px smaller than its place. Empty when no row has an own change. */
export function mapCells(rows: readonly SnapshotDiffRow[], width: number, height = MAP_HEIGHT): MapCell[] {
  const moved = rows.filter((r) => r.ownDelta !== 0)
    .sort((a, b) => Math.abs(b.ownDelta) - Math.abs(a.ownDelta))
    .slice(0, MAP_CELLS);
  if (moved.length === 0 || width <= 0) return [];
  // The same squarified tiling as the Space Lens map (spacelens/layout.ts), so both maps read alike.
  const root = hierarchy<{ row?: SnapshotDiffRow; children?: { row: SnapshotDiffRow }[] }>({
    children: moved.map((row) => ({ row })),
  }).sum((d) => (d.row ? Math.abs(d.row.ownDelta) : 0));
  treemap<{ row?: SnapshotDiffRow }>().tile(treemapSquarify).size([width, height]).round(false)(root);
  return (root.leaves() as unknown as { data: { row: SnapshotDiffRow }; x0: number; y0: number; x1: number; y1: number }[])
    .map((leaf) => {
      const row = leaf.data.row;
      const w = Math.max(0, leaf.x1 - leaf.x0 - 2);
      const h = Math.max(0, leaf.y1 - leaf.y0 - 2);
      const badge = changeBadge(row.ownDelta);
      return {
        path: row.path, name: folderName(row.path), ownDelta: row.ownDelta, x: leaf.x0, y: leaf.y0, w, h,
        labelled: w > 54 && h > 18, tooltip: `${row.path} · ${badge.text}`,
      };
    });
}

export interface ListRow extends SnapshotDiffRow {
  name: string;
  share: number; // |delta| against the largest shown
}

/** The first 300 rows in the comparison's order, with their meters, and how many more there are. */
export function listRows(diff: SnapshotDiff): { rows: ListRow[]; more: number } {
  const shown = diff.rows.slice(0, LIST_ROWS);
  const largest = Math.max(1, ...shown.map((r) => Math.abs(r.delta)));
  return {
    rows: shown.map((r) => ({ ...r, name: folderName(r.path), share: Math.abs(r.delta) / largest })),
    more: diff.rows.length - shown.length,
  };
}

export const moreText = (n: number): string => `${n} smaller changes not shown.`;
