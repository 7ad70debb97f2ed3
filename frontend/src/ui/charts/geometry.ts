// Chart geometry: turns a chart tree into marks (paths, rectangles, circles) with their fills.
import { hierarchy, pack, partition, treemap, treemapSquarify, type HierarchyNode } from 'd3-hierarchy';
import { arc as d3arc, pie as d3pie } from 'd3-shape';
import { cutName, fillOf, sortedTree, valueOf, type ChartNode } from './data';

export type ChartKind = 'sunburst' | 'treemap' | 'pack' | 'icicle' | 'donut';

export interface Mark {
  key: string;
  node: ChartNode;
  depth: number;
  index: number;
  fill: string;
  value: number;
  // one of these shapes; paths are centred on the middle of the square
  path?: string;
  rect?: { x: number; y: number; w: number; h: number; r: number };
  circle?: { cx: number; cy: number; r: number; outline: boolean };
  label?: { x: number; y: number; text: string; sub?: string };
}

function placeOf(node: HierarchyNode<ChartNode>): { top: number; depth: number; sibling: number } {
  let top: HierarchyNode<ChartNode> = node;
  while (top.parent && top.parent.parent) top = top.parent;
  const topIndex = top.parent ? top.parent.children!.indexOf(top) : 0;
  const sibling = node.parent ? node.parent.children!.indexOf(node) : 0;
  return { top: topIndex, depth: node.depth, sibling };
}

function toneOf(node: HierarchyNode<ChartNode>): ChartNode['tone'] {
  if (node.data.tone) return node.data.tone;
  let top: HierarchyNode<ChartNode> = node;
  while (top.parent && top.parent.parent) top = top.parent;
  return top.depth === 1 ? top.data.tone : undefined;
}

const fillFor = (hue: number, node: HierarchyNode<ChartNode>) => fillOf(hue, placeOf(node), toneOf(node));

const root = (data: ChartNode) =>
  hierarchy(sortedTree(data)).sum((d) => (d.children && d.children.length ? 0 : Math.max(0, d.value ?? 0)));

const SUNBURST_HOLE = 0.36;

// The radius of the empty middle of a ring chart, where its centre text goes; charts without one give 0.
export function holeRadius(kind: ChartKind, size: number, thickness = 0.16): number {
  if (kind === 'sunburst') return SUNBURST_HOLE * (size / 2) + 1.5;
  if (kind === 'donut') return (size / 2) * (1 - 2 * thickness);
  return 0;
}

function sunburst(data: ChartNode, size: number, hue: number): Mark[] {
  const R = size / 2;
  const tree = root(data);
  const levels = Math.max(1, tree.height);
  partition<ChartNode>().size([2 * Math.PI, levels + 1])(tree);
  const hole = SUNBURST_HOLE * R;
  const ring = (0.98 * R - hole) / levels;
  const marks: Mark[] = [];
  for (const node of tree.descendants()) {
    if (node.depth === 0) continue;
    const n = node as typeof node & { x0: number; x1: number };
    const span = n.x1 - n.x0;
    if (span <= 0.004) continue;
    const inner = hole + (node.depth - 1) * ring + 1.5;
    const outer = hole + node.depth * ring - 1.5;
    const path = d3arc().padAngle(Math.min(0.012, span / 3)).cornerRadius(4)({
      innerRadius: inner, outerRadius: outer, startAngle: n.x0, endAngle: n.x1,
    });
    if (!path) continue;
    marks.push({ key: keyOf(node), node: node.data, depth: node.depth, index: indexOf(node), fill: fillFor(hue, node),
      value: node.value ?? 0, path });
  }
  return marks;
}

function treemapMarks(data: ChartNode, size: number, hue: number): Mark[] {
  const tree = root(data);
  treemap<ChartNode>().tile(treemapSquarify.ratio(1.3)).size([size, size]).paddingInner(3).round(true)(tree);
  return tree.leaves().filter((n) => n.depth > 0).map((node) => {
    const n = node as typeof node & { x0: number; x1: number; y0: number; y1: number };
    const w = n.x1 - n.x0;
    const h = n.y1 - n.y0;
    return {
      key: keyOf(node), node: node.data, depth: node.depth, index: indexOf(node), fill: fillFor(hue, node),
      value: node.value ?? 0, rect: { x: n.x0, y: n.y0, w, h, r: Math.min(8, w / 4, h / 4) },
      label: w > 76 && h > 38 ? { x: n.x0 + 8, y: n.y0 + 18, text: cutName(node.data.name, w / 7.4) } : undefined,
    };
  });
}

function packMarks(data: ChartNode, size: number, hue: number): Mark[] {
  const tree = root(data);
  pack<ChartNode>().size([size, size]).padding((d) => (d.depth === 0 ? 6 : 3))(tree);
  return tree.descendants().filter((n) => n.depth > 0).map((node) => {
    const n = node as typeof node & { x: number; y: number; r: number };
    const leaf = !node.children;
    return {
      key: keyOf(node), node: node.data, depth: node.depth, index: indexOf(node), fill: fillFor(hue, node),
      value: node.value ?? 0, circle: { cx: n.x, cy: n.y, r: n.r, outline: !leaf },
      label: leaf && n.r > 30 ? { x: n.x, y: n.y, text: cutName(node.data.name, n.r / 3.6) } : undefined,
    };
  });
}

function icicleMarks(data: ChartNode, size: number, hue: number): Mark[] {
  const tree = root(data);
  const rows = Math.max(2, tree.height + 1);
  const rowH = Math.min(84, (size - 8) / rows);
  const top = (size - rowH * rows) / 2;
  partition<ChartNode>().size([size, rows])(tree);
  return tree.descendants().map((node) => {
    const n = node as typeof node & { x0: number; x1: number };
    const w = n.x1 - n.x0;
    const fill = node.depth === 0 ? 'oklch(0.36 0.03 260)' : fillFor(hue, node);
    return {
      key: keyOf(node), node: node.data, depth: node.depth, index: indexOf(node), fill, value: node.value ?? 0,
      rect: { x: n.x0 + 1, y: top + node.depth * rowH + 1, w: Math.max(0, w - 2), h: rowH - 2, r: 4 },
      label: w > 64 && rowH > 22 ? { x: n.x0 + 8, y: top + node.depth * rowH + rowH / 2 + 4,
        text: cutName(node.data.name, w / 6.6) } : undefined,
    };
  });
}

function donutMarks(data: ChartNode, size: number, hue: number, thickness: number): Mark[] {
  const R = size / 2;
  const slices = (data.children ?? []).map((c) => ({ node: c, value: valueOf(c) }));
  const arcs = d3pie<{ node: ChartNode; value: number }>().sort(null).value((d) => d.value).padAngle(0.018)(slices);
  const shape = d3arc().cornerRadius(6);
  return arcs.filter((a) => a.endAngle - a.startAngle > 0).map((a, i) => ({
    key: `s${i}`, node: a.data.node, depth: 1, index: i, value: a.data.value,
    fill: fillOf(hue, { top: i, depth: 1, sibling: 0 }, a.data.node.tone),
    path: shape({ innerRadius: holeRadius('donut', size, thickness), outerRadius: R - 2, startAngle: a.startAngle,
      endAngle: a.endAngle, padAngle: a.padAngle }) ?? '',
  }));
}

const keyOf = (node: HierarchyNode<ChartNode>): string =>
  node.ancestors().reverse().map((n) => (n.parent ? n.parent.children!.indexOf(n) : 0)).join('.');
const indexOf = (node: HierarchyNode<ChartNode>): number => (node.parent ? node.parent.children!.indexOf(node) : 0);

export function layoutChart(kind: ChartKind, data: ChartNode, size: number, hue: number, thickness = 0.16): Mark[] {
  switch (kind) {
    case 'sunburst': return sunburst(data, size, hue);
    case 'treemap': return treemapMarks(data, size, hue);
    case 'pack': return packMarks(data, size, hue);
    case 'icicle': return icicleMarks(data, size, hue);
    case 'donut': return donutMarks(data, size, hue, thickness);
  }
}
