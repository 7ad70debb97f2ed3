// Hero-chart data: the node tree, folding, the seeded placeholder and fills. Pure functions only.

export type Tone = 'muted' | 'free' | 'kept' | 'good' | 'warn' | 'risk';

export interface ChartNode {
  name: string;
  value?: number;
  children?: ChartNode[];
  tone?: Tone;
  hint?: string;
}

export const TONES: Readonly<Record<Tone, string>> = {
  muted: 'oklch(0.42 0.02 260)',
  free: 'oklch(0.3 0.01 260)',
  kept: 'oklch(0.5 0.04 240)',  // a disk's blocks kept for the administrator
  good: 'oklch(0.78 0.14 155)',
  warn: 'oklch(0.82 0.13 85)',
  risk: 'oklch(0.72 0.16 20)',
};

export const MODULE_HUES: Readonly<Record<string, number>> = {
  smartcare: 262, cleanup: 158, protection: 8, performance: 62, applications: 228, clutter: 186, spacelens: 292,
  cloud: 244, tools: 276, activity: 276,
};

// A node's value is the sum of its leaves; negative leaves count as 0.
export function valueOf(node: ChartNode): number {
  if (!node.children || node.children.length === 0) return Math.max(0, node.value ?? 0);
  return node.children.reduce((sum, child) => sum + valueOf(child), 0);
}

const byValueDesc = (a: ChartNode, b: ChartNode): number => valueOf(b) - valueOf(a);

export function foldSmall(children: readonly ChartNode[], n = 7, restName = 'Everything else'): ChartNode[] {
  const sorted = [...children].sort(byValueDesc);
  const kept = sorted.slice(0, n);
  const rest = sorted.slice(n);
  const restValue = rest.reduce((sum, child) => sum + valueOf(child), 0);
  if (restValue > 0) kept.push({ name: restName, value: restValue, tone: 'muted', hint: `${rest.length} more` });
  return kept;
}

export function ghostData(groups = 6, leaves = 5, seed = 7): ChartNode {
  let x = seed;
  const next = (): number => {
    x = (x * 16807) % 2147483647;
    return x / 2147483647;
  };
  const children: ChartNode[] = [];
  for (let g = 0; g < groups; g++) {
    const group: ChartNode = { name: `b${g}`, children: [] };
    for (let i = 0; i < leaves; i++) group.children!.push({ name: `l${g}-${i}`, value: 2 + (next() * 20) / (i + 1) });
    children.push(group);
  }
  return { name: 'ghost', children };
}

export const GHOST_SHAPES: Readonly<Record<string, readonly [number, number]>> = {
  smartcare: [5, 1], clutter: [4, 8], spacelens: [8, 4], applications: [3, 9], performance: [5, 3],
  protection: [4, 4], cloud: [3, 2],
};

export const ghostFor = (module: string): ChartNode => {
  const [groups, leaves] = GHOST_SHAPES[module] ?? [6, 5];
  return ghostData(groups, leaves);
};

// Position of a node for its fill: i = index of its top-level ancestor, d = depth − 1,
// k = 0 at depth 1, else the sibling index mod 3.
export interface FillPlace {
  top: number;
  depth: number;
  sibling: number;
}

export function fillOf(hue: number, place: FillPlace, tone?: Tone): string {
  if (tone) return TONES[tone];
  const d = place.depth - 1;
  const k = place.depth <= 1 ? 0 : place.sibling % 3;
  const h = (hue + 47 * place.top) % 360;
  const l = Math.min(0.9, 0.68 + 0.05 * d + 0.035 * k);
  const c = Math.max(0.05, 0.15 - 0.022 * d - 0.012 * k);
  return `oklch(${round(l)} ${round(c)} ${round(h)})`;
}

const round = (n: number): number => Math.round(n * 1000) / 1000;

// A name longer than max(3, floor(n)) characters is cut to one less, followed by "…".
export function cutName(name: string, n: number): string {
  const max = Math.max(3, Math.floor(n));
  const chars = [...name];
  return chars.length > max ? `${chars.slice(0, max - 1).join('')}…` : name;
}

export function chartLabel(label: string, root: ChartNode, format: (n: number) => string, limit = 4): string {
  const top = [...(root.children ?? [])].sort(byValueDesc).slice(0, limit);
  return `${label}: ${top.map((c) => `${c.name} ${format(valueOf(c))}`).join(', ')}`;
}

// Sorts every level by value, largest first (the donut keeps its input order and skips this).
export function sortedTree(node: ChartNode): ChartNode {
  if (!node.children) return node;
  return { ...node, children: node.children.map(sortedTree).sort(byValueDesc) };
}

export const isEmptyTree = (root: ChartNode): boolean => valueOf(root) <= 0;

// The last component of a path, the name a chart gives a file.
export const lastComponent = (path: string): string => path.split('/').filter((p) => p !== '').pop() ?? path;

// A parent node, or nothing when none of its leaves holds a positive value.
export function branch(name: string, children: ChartNode[], extra: Partial<ChartNode> = {}): ChartNode | null {
  const node = { name, children, ...extra };
  return valueOf(node) > 0 ? node : null;
}

export const present = <T>(items: readonly (T | null)[]): T[] => items.filter((i): i is T => i !== null);
