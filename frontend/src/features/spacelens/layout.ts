// The layout engine: turns a view slice into four numbers per row for each map view, a drawing order and a
// point index. Pure: the layout worker and the mind map both call it.
import { hierarchy, pack, partition, tree as tidyTree, treemap, treemapSquarify, type HierarchyNode } from 'd3-hierarchy';
import Flatbush from 'flatbush';

export type LayoutView = 'treemap' | 'sunburst' | 'flame' | 'bubbles' | 'mindmap';

export interface LayoutInput {
  count: number;
  rootIndex: number;
  parents: ArrayLike<number>;
  alloc: ArrayLike<number>;
}

export interface LayoutOptions {
  width: number;
  height: number;
  rowHeight?: number;
  headerHeight?: number;
}

export interface LayoutResult {
  view: LayoutView;
  count: number;
  data: Float32Array;
  order: Uint32Array;
  width: number;
  height: number;
}

export const ROW_HEIGHT = 56;
export const HEADER_HEIGHT = 18;
export const TREEMAP_ASPECT = 1.2;
export const MINDMAP_ROOT_RADIUS = 46;
/** Distance of the first ring from the centre: the root's radius and room for a large child's circle. */
export const MINDMAP_RING_CLEAR = 80;
const TAU = Math.PI * 2;

type Node = HierarchyNode<number>;

/** The slice's rows as a tree: values summed from the leaves, children largest first (ties keep slice order). */
export function sliceTree(input: LayoutInput): Node | null {
  const { count, parents, alloc } = input;
  if (count <= 0) return null;
  let root = -1;
  const kids: (number[] | undefined)[] = new Array(count);
  for (let i = 0; i < count; i++) {
    const p = parents[i];
    if (p < 0) root = i;
    // A parent is always an earlier row; anything else would make a loop, so it is left out.
    else if (p < i) (kids[p] ??= []).push(i);
  }
  if (root < 0) root = input.rootIndex;
  if (root < 0 || root >= count) return null;
  return hierarchy<number>(root, (i) => kids[i])
    .sum((i) => (kids[i] ? 0 : Math.max(0, alloc[i]) || 0))
    .sort((a, b) => (b.value ?? 0) - (a.value ?? 0));
}

export function layout(view: LayoutView, input: LayoutInput, options: LayoutOptions): LayoutResult {
  const width = options.width;
  let height = options.height;
  const data = new Float32Array(Math.max(0, input.count) * 4);
  const root = sliceTree(input);
  if (!root) return { view, count: 0, data, order: new Uint32Array(0), width, height };
  const put = (node: Node, a: number, b: number, c: number, d: number) => {
    const at = node.data * 4;
    data[at] = a;
    data[at + 1] = b;
    data[at + 2] = c;
    data[at + 3] = d;
  };
  const rect = root as unknown as { each(f: (n: Node & { x0: number; y0: number; x1: number; y1: number }) => void): void };

  if (view === 'treemap') {
    const header = options.headerHeight ?? HEADER_HEIGHT;
    treemap<number>().size([width, height]).tile(treemapSquarify.ratio(TREEMAP_ASPECT)).round(true)
      .paddingInner(2).paddingOuter(2)
      .paddingTop((n) => (n.y1 - n.y0 > header * 2.2 ? header : 2))(root);
    rect.each((n) => put(n, n.x0, n.y0, n.x1, n.y1));
  } else if (view === 'sunburst' || view === 'flame') {
    const n = root.height + 1;
    if (view === 'sunburst') {
      const r = Math.min(width, height) / 2;
      const hole = 0.16 * r;
      partition<number>().size([TAU, r - hole])(root);
      rect.each((d) => put(d, d.x0, d.x1, d.y0 + hole, d.y1 + hole));
    } else {
      const rowHeight = options.rowHeight ?? ROW_HEIGHT;
      height = n * rowHeight;
      partition<number>().size([width, height])(root);
      rect.each((d) => put(d, d.x0, d.y0, d.x1, d.y1 - 2));
    }
  } else if (view === 'bubbles') {
    const s = Math.min(width, height);
    pack<number>().size([s, s]).padding(3)(root);
    leaveLabelCaps(root as PackedNode, (n, x, y, r) => put(n, x + (width - s) / 2, y + (height - s) / 2, r, 0), s / 2);
  } else {
    const r = Math.min(width, height) / 2 - 60;
    tidyTree<number>().size([TAU, r]).separation((a, b) => (a.parent === b.parent ? 1 : 2) / Math.max(a.depth, 1))(root);
    const rootValue = root.value || 1;
    // The first ring starts clear of the root's circle (and of its children's largest circles); the rest
    // share what is left of the radius, so no ring runs under the root.
    const deepest = root.height;
    const clear = Math.min(r, MINDMAP_RING_CLEAR);
    const distance = (depth: number) =>
      deepest <= 1 ? depth * r : depth === 0 ? 0 : clear + ((depth - 1) * (r - clear)) / (deepest - 1);
    const points = root as unknown as { each(f: (n: Node & { x: number; y: number }) => void): void };
    points.each((n) => {
      const theta = n.x - Math.PI / 2;
      const radius = n === root ? MINDMAP_ROOT_RADIUS : 4 + 24 * Math.sqrt((n.value ?? 0) / rootValue);
      const d = distance(n.depth);
      put(n, width / 2 + Math.cos(theta) * d, height / 2 + Math.sin(theta) * d, radius, theta);
    });
  }
  const order: number[] = [];
  root.each((n) => void order.push(n.data));
  return { view, count: order.length, data, order: Uint32Array.from(order), width, height };
}

/** A folder's circle at least this large carries its name; a file's shows it at its centre. */
export const BUBBLE_LABEL_RADIUS = 36;
/**
 * The room a labelled folder's circle (but the root's) keeps at its top, above its children, for its name: its
 * children are packed as they were, made smaller and moved down so that their bottom stays and their top clears it.
 */
export const BUBBLE_LABEL_CAP = 24;

type PackedNode = Node & { x: number; y: number; r: number; children?: PackedNode[] };

/**
 * Puts every packed circle, from the root down, with each labelled folder's cap left free: a folder's children
 * keep their places relative to one another, scaled by the folder's factor and their own cap's.
 */
function leaveLabelCaps(root: PackedNode, place: (n: Node, x: number, y: number, r: number) => void, centre: number): void {
  // A root of no bytes has no circle to scale; everything then sits at the centre with radius 0.
  if (!Number.isFinite(root.r)) {
    root.each((n) => place(n, centre, centre, 0));
    return;
  }
  const visit = (n: PackedNode, x: number, y: number, scale: number) => {
    const r = n.r * scale;
    place(n, x, y, r);
    const kids = n.children;
    if (!kids) return;
    // How far the children reach from the folder's centre, at the packing's scale.
    let reach = 0;
    for (const c of kids) reach = Math.max(reach, Math.hypot(c.x - n.x, c.y - n.y) + c.r);
    reach *= scale;
    let shrink = 1;
    let down = 0;
    // The root keeps none: its name heads the map already, and the whole picture keeps its scale.
    if (n !== root && r >= BUBBLE_LABEL_RADIUS && reach > 0 && reach > r - BUBBLE_LABEL_CAP) {
      // The children's round outline touches the folder's bottom still and its top is the cap's bottom.
      const outline = (reach + r - BUBBLE_LABEL_CAP) / 2;
      shrink = outline / reach;
      down = reach - outline;
    }
    const k = scale * shrink;
    for (const c of kids) visit(c, x + (c.x - n.x) * k, y + down + (c.y - n.y) * k, k);
  };
  visit(root, root.x, root.y, 1);
}

/** Bounding box of a laid-out row for the point index. */
function boxOf(result: LayoutResult, row: number): [number, number, number, number] {
  const d = result.data;
  const at = row * 4;
  switch (result.view) {
    case 'treemap':
    case 'flame':
      return [d[at], d[at + 1], d[at + 2], d[at + 3]];
    case 'sunburst': {
      const cx = result.width / 2;
      const cy = result.height / 2;
      const r = d[at + 3];
      return [cx - r, cy - r, cx + r, cy + r];
    }
    default: {
      const r = d[at + 2];
      return [d[at] - r, d[at + 1] - r, d[at] + r, d[at + 1] + r];
    }
  }
}

/** The point index over every laid-out row (entry k is `order[k]`), as the bytes of a packed Hilbert R-tree. */
export function buildIndex(result: LayoutResult): ArrayBuffer | null {
  if (result.count === 0) return null;
  const index = new Flatbush(result.count, 16);
  for (let k = 0; k < result.count; k++) index.add(...boxOf(result, result.order[k]));
  index.finish();
  return index.data as ArrayBuffer;
}

export const openIndex = (bytes: ArrayBuffer | null): Flatbush | null => (bytes ? Flatbush.from(bytes) : null);

/** The row at (x, y): the smallest cell, the smallest circle or the outermost ring; -1 for none. */
export function rowAt(index: Flatbush | null, result: LayoutResult, x: number, y: number): number {
  if (!index) return -1;
  const d = result.data;
  let best = -1;
  let bestWeight = -Infinity;
  for (const k of index.search(x, y, x, y)) {
    const row = result.order[k];
    const at = row * 4;
    let weight: number;
    if (result.view === 'treemap' || result.view === 'flame') {
      weight = 1 / Math.max(1, (d[at + 2] - d[at]) * (d[at + 3] - d[at + 1]));
    } else if (result.view === 'sunburst') {
      const dx = x - result.width / 2;
      const dy = y - result.height / 2;
      const dist = Math.hypot(dx, dy);
      if (dist < d[at + 2] || dist > d[at + 3]) continue;
      let a = Math.atan2(dy, dx) + Math.PI / 2;
      if (a < 0) a += TAU;
      if (a < d[at] || a > d[at + 1]) continue;
      weight = d[at + 2];
    } else {
      const r = d[at + 2];
      if ((x - d[at]) ** 2 + (y - d[at + 1]) ** 2 > r * r) continue;
      weight = 1 / Math.max(1, r);
    }
    if (weight > bestWeight) {
      bestWeight = weight;
      best = row;
    }
  }
  return best;
}
