// The painters of the four canvas maps: each draws the whole picture, and draws one node again for hover.
import type { Palette } from '../../settings';
import { formatBytes } from '../../format';
import { isRemainderRow, type ViewSlice } from '../../slice/reader';
import type { LayoutResult } from './layout';
import { HEADER_HEIGHT } from './layout';
import { fitEnd, fitMiddle } from './textfit';

export const FONT = 'Inter Variable, Inter, sans-serif';
const DISPLAY_FONT = '"Clash Display", Inter, sans-serif';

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

function roundRect(ctx: CanvasRenderingContext2D, x: number, y: number, w: number, h: number, r: number) {
  const radius = Math.max(0, Math.min(r, w / 2, h / 2));
  ctx.beginPath();
  ctx.roundRect(x, y, w, h, radius);
}

function label(ctx: CanvasRenderingContext2D, font: string, colour: string, text: string | null, x: number, y: number) {
  if (text === null) return;
  ctx.font = font;
  ctx.fillStyle = colour;
  ctx.fillText(text, x, y);
}

const TREEMAP_HEADER_MIN = HEADER_HEIGHT * 2.2;

function cellOf(layout: LayoutResult, row: number) {
  const at = row * 4;
  const x0 = layout.data[at];
  const y0 = layout.data[at + 1];
  return { x0, y0, w: layout.data[at + 2] - x0, h: layout.data[at + 3] - y0 };
}

/** A painter that draws every row in drawing order, and one row again for hover. */
const perRow = (draw: (pc: PaintContext, row: number, hovered: boolean) => void): Painter => ({
  paint(pc) {
    for (const row of pc.layout.order) draw(pc, row, false);
  },
  hover: (pc, row) => draw(pc, row, true),
});

function treemapCell(pc: PaintContext, row: number, hovered: boolean) {
  const { ctx, palette } = pc;
  const { x0, y0, w, h } = cellOf(pc.layout, row);
  if (w < 1 || h < 1) return;
  const dimmed = pc.dimmed?.[row] === 1;
  const alpha = dimmed ? palette.dim : 1;
  const container = pc.container(row);
  const header = container && h > TREEMAP_HEADER_MIN && w > 40;
  ctx.save();
  ctx.globalAlpha = alpha;
  ctx.fillStyle = pc.fill(row, w * h > 3000);
  roundRect(ctx, x0, y0, w, h, w < 24 || h < 24 ? 4 : 6);
  if (hovered && container) {
    // Over a container only its band lights up: its children stay as they were drawn.
    ctx.save();
    ctx.clip();
    ctx.fillRect(x0, y0, w, header ? HEADER_HEIGHT : 2);
    ctx.restore();
  } else ctx.fill();
  if (isRemainderRow(pc.slice, row)) {
    ctx.save();
    ctx.clip();
    ctx.strokeStyle = palette.text.meta;
    ctx.globalAlpha = alpha * 0.5;
    ctx.lineWidth = 1;
    ctx.beginPath();
    for (let u = -h; u <= w; u += 6) {
      ctx.moveTo(x0 + u, y0 + h);
      ctx.lineTo(x0 + u + h, y0);
    }
    ctx.stroke();
    ctx.restore();
  }
  ctx.textAlign = 'left';
  if (header) {
    ctx.globalAlpha = 0.06 * alpha;
    ctx.fillStyle = palette.label;
    roundRect(ctx, x0, y0, w, HEADER_HEIGHT, 6);
    ctx.fill();
    ctx.globalAlpha = alpha;
    ctx.textBaseline = 'middle';
    ctx.font = `600 12px ${FONT}`;
    label(ctx, ctx.font, palette.label, fitEnd(ctx, pc.name(row), w - 12), x0 + 6, y0 + 9.5);
  } else if (!container && w >= 90 && h >= 40) {
    ctx.textBaseline = 'top';
    ctx.font = `500 12px ${FONT}`;
    label(ctx, ctx.font, palette.label, fitEnd(ctx, pc.name(row), w - 12), x0 + 6, y0 + 6);
    ctx.font = `400 11px ${FONT}`;
    label(ctx, ctx.font, palette.text.secondary, fitEnd(ctx, formatBytes(pc.slice.alloc[row]), w - 12), x0 + 6, y0 + 22);
  }
  outline(pc, row, hovered, x0, y0, w, h);
  ctx.restore();
}

function outline(pc: PaintContext, row: number, hovered: boolean, x0: number, y0: number, w: number, h: number) {
  const selected = row === pc.selected;
  if (!selected && !hovered) return;
  const { ctx } = pc;
  ctx.globalAlpha = 1;
  ctx.strokeStyle = pc.palette.strokeSelected;
  ctx.lineWidth = selected ? 2 : 1;
  roundRect(ctx, x0 + 1, y0 + 1, w - 2, h - 2, 5);
  ctx.stroke();
}

export const treemapPainter = perRow(treemapCell);

function flameBar(pc: PaintContext, row: number, hovered: boolean) {
  const { ctx, palette } = pc;
  const { x0, y0, w, h } = cellOf(pc.layout, row);
  if (w < 1) return;
  const alpha = pc.dimmed?.[row] === 1 ? palette.dim : 1;
  ctx.save();
  ctx.globalAlpha = alpha;
  ctx.fillStyle = pc.fill(row, w > 60);
  roundRect(ctx, x0, y0, w, h, 6);
  ctx.fill();
  if (w > 56) {
    const m = y0 + h / 2;
    ctx.textAlign = 'left';
    ctx.textBaseline = 'middle';
    ctx.font = `500 12px ${FONT}`;
    label(ctx, ctx.font, palette.label, fitEnd(ctx, pc.name(row), w - 24), x0 + 12, m - 7);
    ctx.font = `400 11px ${FONT}`;
    label(ctx, ctx.font, palette.text.secondary, fitEnd(ctx, formatBytes(pc.slice.alloc[row]), w - 24), x0 + 12, m + 9);
  }
  outline(pc, row, hovered, x0, y0, w, h);
  ctx.restore();
}

export const flamePainter = perRow(flameBar);

function sunburstSegment(pc: PaintContext, row: number, hovered: boolean) {
  const { ctx, palette, layout } = pc;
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
  ctx.save();
  ctx.globalAlpha = pc.dimmed?.[row] === 1 ? palette.dim : 1;
  ctx.beginPath();
  ctx.arc(cx, cy, outer, a0, a1);
  ctx.arc(cx, cy, inner, a1, a0, true);
  ctx.closePath();
  ctx.fillStyle = pc.fill(row, (end - start) * outer > 40);
  ctx.fill();
  ctx.lineWidth = 1;
  ctx.strokeStyle = palette.surface.canvas;
  ctx.stroke();
  if (row === pc.selected || hovered) {
    ctx.globalAlpha = 1;
    ctx.lineWidth = 2;
    ctx.strokeStyle = palette.strokeSelected;
    ctx.stroke();
  }
  const arc = ((end - start) * (inner + outer)) / 2;
  if (arc > 44 && outer - inner > 14) {
    const m = (a0 + a1) / 2;
    const mid = (inner + outer) / 2;
    ctx.translate(cx + Math.cos(m) * mid, cy + Math.sin(m) * mid);
    ctx.rotate(Math.cos(m) < 0 ? m + Math.PI : m);
    ctx.font = `500 11px ${FONT}`;
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    // The text runs along the ray, so the ring's own depth bounds it as much as the arc does.
    label(ctx, ctx.font, palette.label, fitEnd(ctx, pc.name(row), Math.min(arc, outer - inner) - 8), 0, 0);
  }
  ctx.restore();
}

function centreDisc(pc: PaintContext, row: number) {
  const { ctx, palette } = pc;
  const cx = pc.width / 2;
  const cy = pc.height / 2;
  const r = Math.min(pc.width, pc.height) * 0.08;
  ctx.save();
  ctx.beginPath();
  ctx.arc(cx, cy, r, 0, Math.PI * 2);
  ctx.fillStyle = palette.surface.card;
  ctx.fill();
  if (row >= 0) {
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    ctx.font = `600 14px ${FONT}`;
    label(ctx, ctx.font, palette.text.primary, fitEnd(ctx, pc.name(row), 1.7 * r), cx, cy - 6);
    ctx.font = `600 22px ${DISPLAY_FONT}`;
    label(ctx, ctx.font, palette.text.primary, formatBytes(pc.slice.alloc[row]), cx, cy + 18);
  }
  ctx.restore();
}

export const sunburstPainter: Painter = {
  paint(pc) {
    const root = pc.layout.order[0];
    for (const row of pc.layout.order) if (row !== root) sunburstSegment(pc, row, false);
    centreDisc(pc, pc.selected);
  },
  hover(pc, row) {
    if (row !== pc.layout.order[0]) sunburstSegment(pc, row, true);
    centreDisc(pc, row);
  },
};

function bubble(pc: PaintContext, row: number, hovered: boolean) {
  const { ctx, palette, layout } = pc;
  const at = row * 4;
  const x = layout.data[at];
  const y = layout.data[at + 1];
  const r = layout.data[at + 2];
  if (r < 1) return;
  const alpha = pc.dimmed?.[row] === 1 ? palette.dim : 1;
  const root = row === layout.order[0];
  const container = pc.container(row);
  ctx.save();
  ctx.globalAlpha = alpha;
  ctx.beginPath();
  ctx.arc(x, y, r, 0, Math.PI * 2);
  if (root) {
    if (!hovered) {
      ctx.fillStyle = palette.surface.card;
      ctx.fill();
    }
  } else if (container) {
    // A hovered container keeps its children visible: only its outline is drawn again.
    if (!hovered) {
      ctx.globalAlpha = alpha * 0.55;
      ctx.fillStyle = pc.fill(row, true);
      ctx.fill();
    }
    ctx.globalAlpha = alpha;
    ctx.lineWidth = 1;
    ctx.strokeStyle = pc.fill(row, false);
    ctx.stroke();
  } else {
    ctx.fillStyle = pc.fill(row, r > 24);
    ctx.fill();
  }
  if (row === pc.selected || hovered) {
    ctx.globalAlpha = 1;
    ctx.lineWidth = row === pc.selected ? 2 : 1;
    ctx.strokeStyle = palette.strokeSelected;
    ctx.stroke();
  }
  ctx.restore();
}

interface LabelBox {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

// The label boxes each bubbles picture drew, so a hover draws again only the labels the picture holds.
const bubbleLabels = new WeakMap<LayoutResult, Map<number, () => void>>();

/** The label of a circle, placed and drawn by a closure; null when the circle takes none. */
function bubbleLabel(pc: PaintContext, row: number): { box: LabelBox; draw: () => void } | null {
  const { ctx, palette, layout } = pc;
  const at = row * 4;
  const x = layout.data[at];
  const y = layout.data[at + 1];
  const r = layout.data[at + 2];
  if (r < 36) return null;
  const container = pc.container(row);
  ctx.font = `600 12px ${FONT}`;
  const text = fitMiddle(ctx, pc.name(row), (container ? 1.8 : 1.7) * r);
  if (text === null) return null;
  const width = ctx.measureText(text).width;
  const top = container ? y - r + 10 : y - 8;
  const alpha = pc.dimmed?.[row] === 1 ? palette.dim : 1;
  return {
    box: { left: x - width / 2, top, right: x + width / 2, bottom: top + 16 },
    draw: () => {
      ctx.save();
      ctx.globalAlpha = alpha;
      ctx.textAlign = 'center';
      ctx.textBaseline = container ? 'top' : 'middle';
      label(ctx, `600 12px ${FONT}`, palette.label, text, x, container ? y - r + 10 : y);
      ctx.restore();
    },
  };
}

const overlaps = (a: LabelBox, b: LabelBox) => !(a.right < b.left || b.right < a.left || a.bottom < b.top || b.bottom < a.top);

export const bubblesPainter: Painter = {
  paint(pc) {
    for (const row of pc.layout.order) bubble(pc, row, false);
    // Labels go over every circle, outer ones first; one that would cross a label already drawn is left out.
    const placed: LabelBox[] = [];
    const drawn = new Map<number, () => void>();
    for (const row of pc.layout.order) {
      const l = bubbleLabel(pc, row);
      if (!l || placed.some((b) => overlaps(b, l.box))) continue;
      placed.push(l.box);
      drawn.set(row, l.draw);
      l.draw();
    }
    bubbleLabels.set(pc.layout, drawn);
  },
  hover(pc, row) {
    bubble(pc, row, true);
    if (bubbleLabels.get(pc.layout)?.has(row)) bubbleLabel(pc, row)?.draw();
  },
};
