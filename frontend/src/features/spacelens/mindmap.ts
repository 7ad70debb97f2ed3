// The mind map's reduction of a slice to its largest nodes, and the greedy placement of its labels.
import type { LayoutInput } from './layout';

export const MIND = { budget: 400, kept: 120, rootRadius: 46, labelHeight: 16, labelGap: 6, blockRadius: 10 } as const;

export interface Reduced extends LayoutInput {
  rows: number[]; // slice row of each reduced position
}

interface SliceLike {
  count: number;
  rootIndex: number;
  parents: ArrayLike<number>;
  alloc: ArrayLike<number>;
}

/** The root, the 120 largest other rows, and every ancestor of those, in slice order. */
export function reduceSlice(slice: SliceLike): Reduced {
  let root = -1;
  for (let i = 0; i < slice.count; i++) if (slice.parents[i] < 0) root = i;
  if (root < 0) root = slice.rootIndex;
  const kept = new Uint8Array(slice.count);
  if (root >= 0 && root < slice.count) kept[root] = 1;
  const others: number[] = [];
  for (let i = 0; i < slice.count; i++) if (i !== root) others.push(i);
  others.sort((a, b) => slice.alloc[b] - slice.alloc[a] || a - b);
  for (const row of others.slice(0, MIND.kept)) {
    const chain: number[] = [];
    let at = row;
    while (at >= 0 && at < slice.count && !kept[at] && chain.length <= slice.count) {
      chain.push(at);
      at = slice.parents[at];
    }
    if (at >= 0 && at < slice.count && kept[at]) for (const c of chain) kept[c] = 1;
  }
  const rows: number[] = [];
  const position = new Int32Array(slice.count).fill(-1);
  for (let i = 0; i < slice.count; i++) if (kept[i]) {
    position[i] = rows.length;
    rows.push(i);
  }
  const parents = new Int32Array(rows.length);
  const alloc = new Float64Array(rows.length);
  rows.forEach((r, k) => {
    parents[k] = r === root ? -1 : position[slice.parents[r]];
    alloc[k] = slice.alloc[r];
  });
  const rootPosition = root >= 0 && root < slice.count ? position[root] : -1;
  return { count: rows.length, rootIndex: rootPosition < 0 ? 0 : rootPosition, parents, alloc, rows };
}

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** Boxes meet unless one lies wholly left of, right of, above or below the other; touching boxes meet. */
export const meets = (a: Box, b: Box): boolean =>
  !(a.right < b.left || b.right < a.left || a.bottom < b.top || b.bottom < a.top);

export interface Candidate {
  key: number;
  box: Box;
  priority: number;
}

/** Takes candidates by priority, highest first (ties in their order); keeps those that meet nothing taken or blocking. */
export function placeLabels(candidates: readonly Candidate[], blocking: readonly Box[]): Set<number> {
  const order = candidates.map((c, i) => ({ c, i })).sort((a, b) => b.c.priority - a.c.priority || a.i - b.i);
  const accepted: Box[] = [];
  const keys = new Set<number>();
  for (const { c } of order) {
    if (accepted.some((b) => meets(b, c.box)) || blocking.some((b) => meets(b, c.box))) continue;
    accepted.push(c.box);
    keys.add(c.key);
  }
  return keys;
}

export const clampZoom = (s: number): number => Math.min(4, Math.max(0.4, s));
