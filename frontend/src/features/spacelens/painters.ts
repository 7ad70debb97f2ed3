// The painters of the four canvas maps: each draws the whole picture, and draws one node again for hover.
// A node is described once, as marks (marks.ts), for the picture and for the hover alike.
import type { Palette } from '../../settings';
import { formatBytes } from '../../format';
import { isRemainderRow, type ViewSlice } from '../../slice/reader';
import type { LayoutResult } from './layout';
import { HEADER_HEIGHT } from './layout';
import { drawHatchLayer, keptHatchLayer, type HatchCell, type HatchedCell, type Hatching } from './hatch_layer';
import { canvasMarks, circle, clipShape, keptPaths, roundRect, type Marks, type Shape, type TextMark } from './marks';
import { fitEnd, fitMiddle, measure } from './textfit';

export const FONT = 'Inter Variable, Inter, sans-serif';
const DISPLAY_FONT = '"Sora Variable", "Inter Variable", sans-serif';
const NAME_FONT = `500 12px ${FONT}`;
const SIZE_FONT = `400 11px ${FONT}`;
const HEADER_FONT = `600 12px ${FONT}`;
const RING_FONT = `500 11px ${FONT}`;
const DISC_NAME_FONT = `600 14px ${FONT}`;
const DISC_SIZE_FONT = `600 22px ${DISPLAY_FONT}`;

export interface PaintContext {
  ctx: CanvasRenderingContext2D;
  layout: LayoutResult;
  slice: ViewSlice;
  palette: Palette;
  fill(row: number, preferTint: boolean): string;
  container(row: number): boolean;
  name(row: number): string;
  selected: number;
  dimmed: Uint8Array | null;
  theme: 'ink' | 'paper';
  width: number;
  height: number;
}

export interface Painter {
  paint(pc: PaintContext): void;
  hover(pc: PaintContext, row: number): void;
}

export type NodeMarks = (pc: PaintContext, m: Marks, row: number, hovered: boolean) => void;

/**
 * Every row in drawing order (parents before children) but `skip` (the sunburst's root), with the drawing state
 * saved once around the whole picture rather than around each node.
 */
export function paintAll(pc: PaintContext, marks: NodeMarks, skip = -1): void {
  drawNow(pc.ctx, (m) => {
    for (const row of pc.layout.order) if (row !== skip) marks(pc, m, row, false);
  });
}

/** Marks drawn with the drawing state saved around them. */
function drawNow(ctx: CanvasRenderingContext2D, draw: (m: Marks) => void): void {
  ctx.save();
  draw(canvasMarks(ctx));
  ctx.restore();
}

/** One row again over the picture. */
const hoverOne = (pc: PaintContext, marks: NodeMarks, row: number) => drawNow(pc.ctx, (m) => marks(pc, m, row, true));

const allRows = (marks: NodeMarks): Painter => ({
  paint: (pc) => paintAll(pc, marks),
  hover: (pc, row) => hoverOne(pc, marks, row),
});

const alphaOf = (pc: PaintContext, row: number): number => (pc.dimmed?.[row] === 1 ? pc.palette.dim : 1);

const text = (font: string, colour: string, alpha: number, align: CanvasTextAlign, baseline: CanvasTextBaseline,
  value: string | null, x: number, y: number): TextMark => ({ font, colour, alpha, align, baseline, text: value, x, y });

const TREEMAP_HEADER_MIN = HEADER_HEIGHT * 2.2;

function cellOf(layout: LayoutResult, row: number) {
  const at = row * 4;
  const x0 = layout.data[at];
  const y0 = layout.data[at + 1];
  return { x0, y0, w: layout.data[at + 2] - x0, h: layout.data[at + 3] - y0 };
}

// What each row keeps of its shapes, under row * KEPT + one of these.
const KEPT = 3;
const KEPT_SHAPE = 0;
const KEPT_HATCH = 1;
const KEPT_HEADER = 2;

/** The remainder's diagonal lines across its cell's box, 6 px apart. */
const hatchLines = (x0: number, y0: number, w: number, h: number): Shape => (path) => {
  for (let u = -h; u <= w; u += 6) {
    path.moveTo(x0 + u, y0 + h);
    path.lineTo(x0 + u + h, y0);
  }
};

const cellShape = (x0: number, y0: number, w: number, h: number): Shape => roundRect(x0, y0, w, h, w < 24 || h < 24 ? 4 : 6);

const HATCH_ALPHA = 0.5;

/** The remainder's lines, seen only within its cell. */
const hatchCell: HatchCell = (m, colour, { x0, y0, w, h, alpha }) =>
  m.strokeWithin(colour, alpha, 1, cellShape(x0, y0, w, h), hatchLines(x0, y0, w, h));

/** The picture's hatched cells, in drawing order. */
function hatchingOf(pc: PaintContext): Hatching {
  const cells: HatchedCell[] = [];
  for (const row of pc.layout.order) {
    if (!isRemainderRow(pc.slice, row)) continue;
    const { x0, y0, w, h } = cellOf(pc.layout, row);
    if (w >= 1 && h >= 1) cells.push({ x0, y0, w, h, alpha: alphaOf(pc, row) * HATCH_ALPHA });
  }
  return { colour: pc.palette.text.meta, cells };
}

/** A cell; its hatching is left out when a kept layer brings it (`hatched` false). */
function treemapCell(pc: PaintContext, m: Marks, row: number, hovered: boolean, hatched = true) {
  const { palette } = pc;
  const { x0, y0, w, h } = cellOf(pc.layout, row);
  if (w < 1 || h < 1) return;
  const alpha = alphaOf(pc, row);
  const container = pc.container(row);
  const header = container && h > TREEMAP_HEADER_MIN && w > 40;
  const colour = pc.fill(row, w * h > 3000);
  const kept = keptPaths(pc.layout, pc.width, pc.height);
  const cell = kept(row * KEPT + KEPT_SHAPE, cellShape(x0, y0, w, h));
  if (hovered && container) {
    // Over a container only its band lights up: its children stay as they were drawn.
    m.draw((ctx) => {
      clipShape(ctx, cell);
      ctx.globalAlpha = alpha;
      ctx.fillStyle = colour;
      ctx.fillRect(x0, y0, w, header ? HEADER_HEIGHT : 2);
    });
  } else m.fill(colour, alpha, cell);
  if (hatched && isRemainderRow(pc.slice, row)) {
    const lines = kept(row * KEPT + KEPT_HATCH, hatchLines(x0, y0, w, h));
    m.strokeWithin(palette.text.meta, alpha * HATCH_ALPHA, 1, cell, lines);
  }
  if (header) {
    m.fill(palette.label, 0.06 * alpha, kept(row * KEPT + KEPT_HEADER, roundRect(x0, y0, w, HEADER_HEIGHT, 6)));
    m.text(text(HEADER_FONT, palette.label, alpha, 'left', 'middle',
      fitEnd(m.measurer(HEADER_FONT), pc.name(row), w - 12), x0 + 6, y0 + 9.5));
  } else if (!container && w >= 90 && h >= 40) {
    m.text(text(NAME_FONT, palette.label, alpha, 'left', 'top', fitEnd(m.measurer(NAME_FONT), pc.name(row), w - 12), x0 + 6, y0 + 6));
    m.text(text(SIZE_FONT, palette.text.secondary, alpha, 'left', 'top',
      fitEnd(m.measurer(SIZE_FONT), formatBytes(pc.slice.alloc[row]), w - 12), x0 + 6, y0 + 22));
  }
  outline(pc, m, row, hovered, x0, y0, w, h);
}

function outline(pc: PaintContext, m: Marks, row: number, hovered: boolean, x0: number, y0: number, w: number, h: number) {
  const selected = row === pc.selected;
  if (!selected && !hovered) return;
  m.stroke(pc.palette.strokeSelected, 1, selected ? 2 : 1, roundRect(x0 + 1, y0 + 1, w - 2, h - 2, 5));
}

const unhatchedCell: NodeMarks = (pc, m, row, hovered) => treemapCell(pc, m, row, hovered, false);

export const treemapPainter: Painter = {
  paint(pc) {
    const layer = keptHatchLayer(pc.ctx, pc.layout, hatchingOf(pc), hatchCell);
    paintAll(pc, layer ? unhatchedCell : treemapCell);
    if (layer) drawHatchLayer(pc.ctx, layer);
  },
  hover: (pc, row) => hoverOne(pc, treemapCell, row),
};

function flameBar(pc: PaintContext, m: Marks, row: number, hovered: boolean) {
  const { palette } = pc;
  const { x0, y0, w, h } = cellOf(pc.layout, row);
  if (w < 1) return;
  const alpha = alphaOf(pc, row);
  m.fill(pc.fill(row, w > 60), alpha, roundRect(x0, y0, w, h, 6));
  if (w > 56) {
    const mid = y0 + h / 2;
    m.text(text(NAME_FONT, palette.label, alpha, 'left', 'middle', fitEnd(m.measurer(NAME_FONT), pc.name(row), w - 24), x0 + 12, mid - 7));
    m.text(text(SIZE_FONT, palette.text.secondary, alpha, 'left', 'middle',
      fitEnd(m.measurer(SIZE_FONT), formatBytes(pc.slice.alloc[row]), w - 24), x0 + 12, mid + 9));
  }
  outline(pc, m, row, hovered, x0, y0, w, h);
}

export const flamePainter = allRows(flameBar);

function sunburstSegment(pc: PaintContext, m: Marks, row: number, hovered: boolean) {
  const { palette, layout } = pc;
  const at = row * 4;
  const start = layout.data[at];
  const end = layout.data[at + 1];
  const inner = layout.data[at + 2];
  const outer = layout.data[at + 3];
  if (end - start < 0.002 || outer <= inner) return;
  const cx = pc.width / 2;
  const cy = pc.height / 2;
  const a0 = start - Math.PI / 2;
  const a1 = end - Math.PI / 2;
  const alpha = alphaOf(pc, row);
  const segment = keptPaths(layout, pc.width, pc.height)(row * KEPT + KEPT_SHAPE, (path) => {
    path.arc(cx, cy, outer, a0, a1);
    path.arc(cx, cy, inner, a1, a0, true);
    path.closePath();
  });
  m.fill(pc.fill(row, (end - start) * outer > 40), alpha, segment);
  m.stroke(palette.surface.canvas, alpha, 1, segment);
  const marked = row === pc.selected || hovered;
  if (marked) m.stroke(palette.strokeSelected, 1, 2, segment);
  const arc = ((end - start) * (inner + outer)) / 2;
  if (arc > 44 && outer - inner > 14) {
    const mid = (a0 + a1) / 2;
    const radius = (inner + outer) / 2;
    // The text runs along the ray, so the ring's own depth bounds it as much as the arc does.
    const name = fitEnd(m.measurer(RING_FONT), pc.name(row), Math.min(arc, outer - inner) - 8);
    m.text({
      ...text(RING_FONT, palette.label, marked ? 1 : alpha, 'center', 'middle', name,
        cx + Math.cos(mid) * radius, cy + Math.sin(mid) * radius),
      angle: Math.cos(mid) < 0 ? mid + Math.PI : mid,
    });
  }
}

function centreDisc(pc: PaintContext, row: number) {
  const { ctx, palette } = pc;
  const cx = pc.width / 2;
  const cy = pc.height / 2;
  const r = Math.min(pc.width, pc.height) * 0.08;
  drawNow(ctx, (m) => {
    m.fill(palette.surface.card, 1, circle(cx, cy, r));
    if (row < 0) return;
    m.text(text(DISC_NAME_FONT, palette.text.primary, 1, 'center', 'middle',
      fitEnd(m.measurer(DISC_NAME_FONT), pc.name(row), 1.7 * r), cx, cy - 6));
    m.text(text(DISC_SIZE_FONT, palette.text.primary, 1, 'center', 'middle', formatBytes(pc.slice.alloc[row]), cx, cy + 18));
  });
}

export const sunburstPainter: Painter = {
  paint(pc) {
    paintAll(pc, sunburstSegment, pc.layout.order[0]);
    centreDisc(pc, pc.selected);
  },
  hover(pc, row) {
    if (row !== pc.layout.order[0]) hoverOne(pc, sunburstSegment, row);
    centreDisc(pc, row);
  },
};

function bubble(pc: PaintContext, m: Marks, row: number, hovered: boolean) {
  const { palette, layout } = pc;
  const at = row * 4;
  const x = layout.data[at];
  const y = layout.data[at + 1];
  const r = layout.data[at + 2];
  if (r < 1) return;
  const alpha = alphaOf(pc, row);
  const disc = circle(x, y, r);
  if (row === layout.order[0]) {
    if (!hovered) m.fill(palette.surface.card, alpha, disc);
  } else if (pc.container(row)) {
    // A hovered container keeps its children visible: only its outline is drawn again.
    if (!hovered) m.fill(pc.fill(row, true), alpha * 0.55, disc);
    m.stroke(pc.fill(row, false), alpha, 1, disc);
  } else m.fill(pc.fill(row, r > 24), alpha, disc);
  if (row === pc.selected || hovered) m.stroke(palette.strokeSelected, 1, row === pc.selected ? 2 : 1, disc);
}

interface LabelBox {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

// The labels each bubbles picture drew, so a hover draws again only the labels the picture holds.
const bubbleLabels = new WeakMap<LayoutResult, Map<number, TextMark>>();

/** The label of a circle and the box it takes; null when the circle takes none. */
function bubbleLabel(pc: PaintContext, m: Marks, row: number): { box: LabelBox; mark: TextMark } | null {
  const { palette, layout } = pc;
  const at = row * 4;
  const x = layout.data[at];
  const y = layout.data[at + 1];
  const r = layout.data[at + 2];
  if (r < 36) return null;
  const container = pc.container(row);
  const measurer = m.measurer(HEADER_FONT);
  const name = fitMiddle(measurer, pc.name(row), (container ? 1.8 : 1.7) * r);
  if (name === null) return null;
  const width = measure(measurer, name);
  const top = container ? y - r + 10 : y - 8;
  return {
    box: { left: x - width / 2, top, right: x + width / 2, bottom: top + 16 },
    mark: text(HEADER_FONT, palette.label, alphaOf(pc, row), 'center', container ? 'top' : 'middle', name, x,
      container ? y - r + 10 : y),
  };
}

const overlaps = (a: LabelBox, b: LabelBox) => !(a.right < b.left || b.right < a.left || a.bottom < b.top || b.bottom < a.top);

export const bubblesPainter: Painter = {
  paint(pc) {
    drawNow(pc.ctx, (m) => {
      for (const row of pc.layout.order) bubble(pc, m, row, false);
      // Labels go over every circle, outer ones first; one that would cross a label already drawn is left out.
      const placed: LabelBox[] = [];
      const drawn = new Map<number, TextMark>();
      for (const row of pc.layout.order) {
        const l = bubbleLabel(pc, m, row);
        if (!l || placed.some((b) => overlaps(b, l.box))) continue;
        placed.push(l.box);
        drawn.set(row, l.mark);
        m.text(l.mark);
      }
      bubbleLabels.set(pc.layout, drawn);
    });
  },
  hover(pc, row) {
    drawNow(pc.ctx, (m) => {
      bubble(pc, m, row, true);
      const mark = bubbleLabels.get(pc.layout)?.get(row);
      if (mark) m.text(mark);
    });
  },
};

/** What each canvas view draws of one node. */
export const NODE_MARKS = { treemap: treemapCell, flame: flameBar, sunburst: sunburstSegment, bubbles: bubble } as const;
