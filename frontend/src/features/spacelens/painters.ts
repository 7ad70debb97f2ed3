// The painters of the four canvas maps: each draws the whole picture, and draws one node again for hover.
// A node is described once, as marks (marks.ts), for the picture and for the hover alike.
import type { Palette } from '../../settings';
import { formatBytes } from '../../format';
import { isRemainderRow, type ViewSlice } from '../../slice/reader';
import type { LayoutResult } from './layout';
import { BUBBLE_LABEL_RADIUS, HEADER_HEIGHT } from './layout';
import { drawLayer, dropLayer, keptLayer, scratchContext, takeOver, type DrawLayerMark, type LayerMark, type LayerMarks } from './kept_layer';
import { canvasMarks, circle, clipShape, keptPaths, roundRect, type Marks, type Shape, type TextMark } from './marks';
import { fitEnd, fitMiddle, measure, type Measurer } from './textfit';
import { layGround } from './picture';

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

const cellRadius = (w: number, h: number) => (w < 24 || h < 24 ? 4 : 6);

const cellShape = (x0: number, y0: number, w: number, h: number): Shape => roundRect(x0, y0, w, h, cellRadius(w, h));

const HATCH_ALPHA = 0.5;

/** A file's cell that holds no label: nothing of a later node reaches into it, so the kept layer can bring it. */
const plainFile = (pc: PaintContext, row: number, w: number, h: number) => !pc.container(row) && !(w >= 90 && h >= 40);

const fillTint = (w: number, h: number) => w * h > 3000;

// The marks a treemap's kept layer brings: plain files' cells, and the remainder's lines seen only within its cell.
const CELL_MARK = 0;
const HATCH_MARK = 1;
const HATCHING_SLOT = 1;

const drawTreemapMark: DrawLayerMark = (m, { kind, colour, alpha, x0, y0, w, h }) => {
  if (kind === CELL_MARK) m.fill(colour, alpha, cellShape(x0, y0, w, h));
  else m.strokeWithin(colour, alpha, 1, cellShape(x0, y0, w, h), hatchLines(x0, y0, w, h));
};

/**
 * The treemap's layer marks, in drawing order: each plain file's cell, and apart, the remainders' hatching, whose
 * colour no colour mode changes. Each hatching lies within its own cell, so it goes over all the cells as well.
 */
function treemapLayerMarks(pc: PaintContext): { cells: LayerMarks; hatching: LayerMarks } {
  const cells: LayerMark[] = [];
  const hatching: LayerMark[] = [];
  for (const row of pc.layout.order) {
    const { x0, y0, w, h } = cellOf(pc.layout, row);
    if (w < 1 || h < 1) continue;
    const alpha = alphaOf(pc, row);
    if (!plainFile(pc, row, w, h)) continue;
    cells.push({ row, kind: CELL_MARK, colour: pc.fill(row, fillTint(w, h)), alpha, x0, y0, w, h });
    if (isRemainderRow(pc.slice, row)) {
      hatching.push({ row, kind: HATCH_MARK, colour: pc.palette.text.meta, alpha: alpha * HATCH_ALPHA, x0, y0, w, h });
    }
  }
  return {
    cells: { marks: cells, draw: drawTreemapMark, weight: () => 1, rounded: ({ w, h }) => cellRadius(w, h) },
    // A cell's lines cost about as much as sixteen cells.
    hatching: { marks: hatching, draw: drawTreemapMark, weight: () => 16 },
  };
}

/** A cell; a plain file, with its hatching, is left out when a kept layer brings it (`layered`). */
function treemapCell(pc: PaintContext, m: Marks, row: number, hovered: boolean, layered = false) {
  const { palette } = pc;
  const { x0, y0, w, h } = cellOf(pc.layout, row);
  if (w < 1 || h < 1) return;
  if (layered && plainFile(pc, row, w, h)) return;
  const alpha = alphaOf(pc, row);
  const container = pc.container(row);
  const header = container && h > TREEMAP_HEADER_MIN && w > 40;
  const colour = pc.fill(row, fillTint(w, h));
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
  // A labelled remainder hatches its cell itself: its label goes over the lines.
  if (isRemainderRow(pc.slice, row)) {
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

const layeredCell: NodeMarks = (pc, m, row, hovered) => treemapCell(pc, m, row, hovered, true);

export const treemapPainter: Painter = {
  paint(pc) {
    const { cells, hatching } = treemapLayerMarks(pc);
    const lines = keptLayer(pc.ctx, pc.layout, hatching, HATCHING_SLOT);
    let layer = keptLayer(pc.ctx, pc.layout, cells);
    // The cells' layer takes the hatching's onto it once both are there; one holding other lines is made anew.
    if (layer?.over && layer.over !== lines) {
      dropLayer(layer);
      layer = keptLayer(pc.ctx, pc.layout, cells);
    }
    if (!layer) {
      paintAll(pc, treemapCell);
      return;
    }
    paintAll(pc, layeredCell);
    if (lines && takeOver(layer, lines)) drawLayer(pc.ctx, layer);
    else {
      drawLayer(pc.ctx, layer);
      drawNow(pc.ctx, (m) => hatching.marks.forEach((mark) => drawTreemapMark(m, mark)));
    }
    // The outline of a plain file goes over its cell, which came with the layer.
    const row = pc.selected;
    if (row < 0 || row >= pc.slice.count) return;
    const { x0, y0, w, h } = cellOf(pc.layout, row);
    if (w >= 1 && h >= 1 && plainFile(pc, row, w, h)) drawNow(pc.ctx, (m) => outline(pc, m, row, false, x0, y0, w, h));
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

/** A ring segment's angles on the canvas and radii; null for one too thin to draw. */
function segmentOf(layout: LayoutResult, row: number) {
  const at = row * 4;
  const start = layout.data[at];
  const end = layout.data[at + 1];
  const inner = layout.data[at + 2];
  const outer = layout.data[at + 3];
  if (end - start < 0.002 || outer <= inner) return null;
  return { start, end, inner, outer, a0: start - Math.PI / 2, a1: end - Math.PI / 2 };
}

function sunburstSegment(pc: PaintContext, m: Marks, row: number, hovered: boolean) {
  const { palette, layout } = pc;
  const s = segmentOf(layout, row);
  if (!s) return;
  const { start, end, inner, outer, a0, a1 } = s;
  const cx = pc.width / 2;
  const cy = pc.height / 2;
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

/** The box a ring segment takes in CSS pixels, [left, top, right, bottom]: its corners and the outer arc's extremes. */
function segmentBox(pc: PaintContext, row: number): [number, number, number, number] | null {
  const s = segmentOf(pc.layout, row);
  if (!s) return null;
  const cx = pc.width / 2;
  const cy = pc.height / 2;
  const xs: number[] = [];
  const ys: number[] = [];
  const put = (a: number, r: number) => (xs.push(cx + Math.cos(a) * r), ys.push(cy + Math.sin(a) * r));
  for (const a of [s.a0, s.a1]) {
    put(a, s.inner);
    put(a, s.outer);
  }
  for (let k = Math.ceil(s.a0 / (Math.PI / 2)); k * (Math.PI / 2) <= s.a1; k++) put(k * (Math.PI / 2), s.outer);
  return [Math.min(...xs), Math.min(...ys), Math.max(...xs), Math.max(...ys)];
}

// A sunburst's kept layer brings every segment, drawn as with nothing selected. The selection's outline is covered
// in part by the segments drawn after it, so the box around the selected segment is drawn again, in order.
const SEGMENT_MARK = 0;

function sunburstLayerMarks(pc: PaintContext): LayerMarks {
  const unselected = { ...pc, selected: -1 };
  const marks: LayerMark[] = [];
  const skip = pc.layout.order[0];
  for (const row of pc.layout.order) {
    const s = row === skip ? null : segmentOf(pc.layout, row);
    if (!s) continue;
    const tint = (s.end - s.start) * s.outer > 40;
    marks.push({ row, kind: SEGMENT_MARK, colour: pc.fill(row, tint), alpha: alphaOf(pc, row),
      x0: pc.width / 2 - s.outer, y0: pc.height / 2 - s.outer, w: 2 * s.outer, h: 2 * s.outer });
  }
  return {
    marks, style: `${pc.palette.surface.canvas} ${pc.palette.label}`,
    draw: (m, { row }) => sunburstSegment(unselected, m, row, false), weight: () => 1,
  };
}

type Box = [number, number, number, number];

/**
 * The box [left, top, right, bottom] around a row, drawn again over the kept layer with every row whose bounds reach
 * into it, in order: drawn whole on a canvas of the picture's size, over the ground, and the box's whole device
 * pixels copied from there.
 */
function drawBoxAgain(pc: PaintContext, [left, top, right, bottom]: Box, boundsOf: (row: number) => Box | null,
  marks: NodeMarks, skip = -1): void {
  const { ctx, layout } = pc;
  const again = scratchContext(ctx);
  if (!again) return;
  const t = ctx.getTransform();
  const plain = t.b === 0 && t.c === 0;
  const [dx0, dx1] = plain ? [left * t.a + t.e, right * t.a + t.e] : [0, ctx.canvas.width];
  const [dy0, dy1] = plain ? [top * t.d + t.f, bottom * t.d + t.f] : [0, ctx.canvas.height];
  const x = Math.max(0, Math.floor(dx0));
  const y = Math.max(0, Math.floor(dy0));
  const w = Math.min(ctx.canvas.width, Math.ceil(dx1)) - x;
  const h = Math.min(ctx.canvas.height, Math.ceil(dy1)) - y;
  if (w <= 0 || h <= 0) return;
  again.save();
  again.setTransform(1, 0, 0, 1, 0, 0);
  layGround(again, pc.palette, x, y, w, h);
  again.restore();
  // Every row whose soft edge reaches into the box's whole pixels, which are a little wider than the box.
  const reach = [left - 2, top - 2, right + 2, bottom + 2];
  const onAgain = { ...pc, ctx: again };
  drawNow(again, (m) => {
    for (const row of layout.order) {
      if (row === skip) continue;
      const b = boundsOf(row);
      if (b && b[0] <= reach[2] && b[2] >= reach[0] && b[1] <= reach[3] && b[3] >= reach[1]) marks(onAgain, m, row, false);
    }
  });
  ctx.save();
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.globalAlpha = 1;
  ctx.clearRect(x, y, w, h);
  ctx.drawImage(again.canvas, x, y, w, h, x, y, w, h);
  ctx.restore();
}

/** A box grown on every side: by the selection's outline, 2 px wide over the edge, and its soft edge one more. */
const aroundOutline = (b: Box): Box => [b[0] - 3, b[1] - 3, b[2] + 3, b[3] + 3];

const validRow = (pc: PaintContext, row: number) => row >= 0 && row < pc.slice.count;

/** The selected segment's box drawn again over the kept layer. */
function drawAroundSelected(pc: PaintContext): void {
  const skip = pc.layout.order[0];
  const box = validRow(pc, pc.selected) && pc.selected !== skip ? segmentBox(pc, pc.selected) : null;
  if (box) drawBoxAgain(pc, aroundOutline(box), (row) => segmentBox(pc, row), sunburstSegment, skip);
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
    const layer = keptLayer(pc.ctx, pc.layout, sunburstLayerMarks(pc));
    if (layer) {
      drawLayer(pc.ctx, layer);
      drawAroundSelected(pc);
    } else paintAll(pc, sunburstSegment, pc.layout.order[0]);
    centreDisc(pc, pc.selected);
  },
  hover(pc, row) {
    if (row !== pc.layout.order[0]) hoverOne(pc, sunburstSegment, row);
    centreDisc(pc, row);
  },
};

// The marks a bubbles picture's kept layer brings: a container's ring and a file's disc. Nothing of a later node
// reaches into either (children lie inside their parent's ring, siblings apart), and labels come after the layer.
const RING_MARK = 0;
const DOT_MARK = 1;
const RING_WIDTH = 1;

const drawBubbleMark: DrawLayerMark = (m, { kind, colour, alpha, x0, y0, w }) => {
  const r = w / 2;
  if (kind === RING_MARK) m.stroke(colour, alpha, RING_WIDTH, circle(x0 + r, y0 + r, r));
  else m.fill(colour, alpha, circle(x0 + r, y0 + r, r));
};

/** The bubbles' layer marks, in drawing order. */
function bubbleLayerMarks(pc: PaintContext): LayerMarks {
  const { layout } = pc;
  const marks: LayerMark[] = [];
  for (const row of layout.order) {
    const at = row * 4;
    const r = layout.data[at + 2];
    if (r < 1 || row === layout.order[0]) continue;
    const container = pc.container(row);
    marks.push({ row, kind: container ? RING_MARK : DOT_MARK, colour: pc.fill(row, !container && r > 24),
      alpha: alphaOf(pc, row), x0: layout.data[at] - r, y0: layout.data[at + 1] - r, w: 2 * r, h: 2 * r });
  }
  // A ring two device pixels wide (at ratio 2) costs about ten times a fill.
  return { marks, draw: drawBubbleMark, weight: (kind) => (kind === RING_MARK ? 10 : 1),
    circle: ({ kind }) => (kind === RING_MARK ? RING_WIDTH : 0) };
}

/** A circle; the rings, the files' discs and the selection's outline are left out when the kept layer is drawn. */
function bubble(pc: PaintContext, m: Marks, row: number, hovered: boolean, layered = false) {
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
    if (!layered) m.stroke(pc.fill(row, false), alpha, RING_WIDTH, disc);
  } else if (!layered) m.fill(pc.fill(row, r > 24), alpha, disc);
  if (!layered) selectionRing(pc, m, row, hovered);
}

/** The box a circle takes in CSS pixels, [left, top, right, bottom]; null for one too small to draw. */
function circleBox(pc: PaintContext, row: number): Box | null {
  const at = row * 4;
  const [x, y, r] = [pc.layout.data[at], pc.layout.data[at + 1], pc.layout.data[at + 2]];
  return r < 1 ? null : [x - r, y - r, x + r, y + r];
}

function selectionRing(pc: PaintContext, m: Marks, row: number, hovered: boolean) {
  const at = row * 4;
  const r = pc.layout.data[at + 2];
  if (r < 1 || (row !== pc.selected && !hovered)) return;
  m.stroke(pc.palette.strokeSelected, 1, row === pc.selected ? 2 : 1, circle(pc.layout.data[at], pc.layout.data[at + 1], r));
}

export interface LabelBox {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** A circle's label: its marks (a folder's, one per letter) and the boxes they take. */
export interface BubbleLabel {
  boxes: LabelBox[];
  marks: TextMark[];
}

// The labels each bubbles picture drew, so a hover draws again only the labels the picture holds.
const bubbleLabels = new WeakMap<LayoutResult, Map<number, TextMark[]>>();

// A folder's name runs along the top of its circle, letter by letter, between its ring and its children, which
// the layout keeps below a cap there. Written straight across, it would fit only the narrow chord at the top.
/** From the circle's edge to the letters' outer side: the ring and a little air. */
const ARC_INSET = 3;
/** The letters' height along the radius: the font's size. */
const ARC_HEIGHT = 12;
/** Between the letters and a child's circle. */
const ARC_GAP = 2;
/** How far from the top the name may run either way, so that its ends are not turned on their side. */
const ARC_TURN = (65 * Math.PI) / 180;
/** A cut name keeps at least this many of its characters, or is not shown. */
const ARC_KEEPS = 4;
/** Wider than any letter of the font, for the room a turned letter's corners take beyond its middle. */
const WIDEST_LETTER = 14;

/** Each laid-out row's children, by the rows' drawing order; kept per layout. */
const childrenByLayout = new WeakMap<LayoutResult, Map<number, number[]>>();

function childrenOf(pc: PaintContext, row: number): readonly number[] {
  let kids = childrenByLayout.get(pc.layout);
  if (!kids) {
    kids = new Map();
    const root = pc.layout.order[0];
    for (const r of pc.layout.order) {
      if (r === root) continue;
      const p = pc.slice.parents[r];
      let list = kids.get(p);
      if (!list) kids.set(p, (list = []));
      list.push(r);
    }
    childrenByLayout.set(pc.layout, kids);
  }
  return kids.get(row) ?? [];
}

/**
 * How far either way from the top of a folder's circle its name may run, as an angle: up to the first child that
 * reaches into the band the letters take, between `inner` and the circle's edge. 0 when a child sits across the top.
 */
function freeTurn(pc: PaintContext, row: number, x: number, y: number, r: number, inner: number): number {
  const d = pc.layout.data;
  let turn = ARC_TURN;
  for (const child of childrenOf(pc, row)) {
    const at = child * 4;
    const cr = d[at + 2];
    if (cr < 1) continue;
    const dx = d[at] - x;
    const dy = d[at + 1] - y;
    const dist = Math.hypot(dx, dy);
    if (dist + cr <= inner) continue;
    // On a circle of radius q around the folder's centre, the child takes the arc within `spread(q)` of its own
    // direction; over the band it takes the widest of those, where q touches it, or else at the band's inner side.
    let q = dist > cr ? Math.sqrt(dist * dist - cr * cr) : inner;
    q = Math.min(r, Math.max(inner, q));
    if (q <= cr - dist) return 0;
    const spread = Math.acos(Math.min(1, Math.max(-1, (dist * dist + q * q - cr * cr) / (2 * dist * q))));
    // The child's direction, measured from the top either way.
    const away = Math.abs(Math.atan2(dx, -dy)) - spread;
    if (away <= 0) return 0;
    turn = Math.min(turn, away);
  }
  return turn;
}

/**
 * The name cut in the middle to fit `room` as `widthOf` measures it: the fit takes a name whose letters average
 * within the room as fitting, which a wide script's may not.
 */
function fitWithin(measurer: Measurer, name: string, room: number, widthOf: (label: string) => number): string | null {
  for (let tries = 0; tries < 8 && room > 0; tries++) {
    const label = fitMiddle(measurer, name, room);
    if (label === null) return null;
    const width = widthOf(label);
    if (width <= room) return label;
    room -= width - room + 1;
  }
  return null;
}

// Letters that cannot be set one by one: joined or right-to-left scripts, combining marks, joiners and
// pictographs outside the basic plane (emoji sequences). Such a name is written straight across the top.
const SHAPED = /[\p{M}\u0590-\u08FF\uFB1D-\uFDFF\uFE70-\uFEFF\u200C\u200D\u{10000}-\u{10FFFF}]/u;

/** Where a straight name's line sits below the top of its circle, and how high it is. */
const STRAIGHT_DEPTH = 8;

/** A folder's name straight across the top of its circle, fitted to the chord there; null when a child is in the way. */
function straightLabel(pc: PaintContext, m: Marks, row: number, x: number, y: number, r: number): BubbleLabel | null {
  const top = y - r + STRAIGHT_DEPTH;
  const bottom = top + ARC_HEIGHT;
  const half = Math.sqrt(r * r - (r - STRAIGHT_DEPTH) ** 2) - ARC_INSET;
  const measurer = m.measurer(HEADER_FONT);
  const name = fitWithin(measurer, pc.name(row), 2 * half, (label) => measure(measurer, label));
  if (name === null) return null;
  const width = measure(measurer, name);
  const box = { left: x - width / 2, top, right: x + width / 2, bottom };
  const d = pc.layout.data;
  for (const child of childrenOf(pc, row)) {
    const at = child * 4;
    if (d[at + 2] < 1) continue;
    const nx = Math.min(box.right, Math.max(box.left, d[at]));
    const ny = Math.min(box.bottom, Math.max(box.top, d[at + 1]));
    if (Math.hypot(d[at] - nx, d[at + 1] - ny) <= d[at + 2] + ARC_GAP) return null;
  }
  return { boxes: [box], marks: [text(HEADER_FONT, pc.palette.label, alphaOf(pc, row), 'center', 'middle', name, x, (top + bottom) / 2)] };
}

/** A folder's name along the top of its circle, a mark per letter turned to the circle; null when none fits. */
function arcLabel(pc: PaintContext, m: Marks, row: number, x: number, y: number, r: number): BubbleLabel | null {
  if (SHAPED.test(pc.name(row))) return straightLabel(pc, m, row, x, y, r);
  const radius = r - ARC_INSET - ARC_HEIGHT / 2;
  const inner = radius - ARC_HEIGHT / 2;
  // A letter at the end takes a little more than its half width beyond its middle, at its inner corners.
  const corner = Math.atan(WIDEST_LETTER / 2 / inner) - WIDEST_LETTER / 2 / radius;
  const room = 2 * (freeTurn(pc, row, x, y, r, inner - ARC_GAP) - corner) * radius;
  const measurer = m.measurer(HEADER_FONT);
  const full = pc.name(row);
  // The letters are set one by one, so the run is as long as their widths added up.
  const advances = (label: string) => Array.from(label, (ch) => measure(measurer, ch));
  const name = fitWithin(measurer, full, room, (label) => advances(label).reduce((a, b) => a + b, 0));
  if (name === null || (name !== full && name.length - 1 < ARC_KEEPS)) return null;
  const widths = advances(name);
  const length = widths.reduce((a, b) => a + b, 0);
  const alpha = alphaOf(pc, row);
  const marks: TextMark[] = [];
  const boxes: LabelBox[] = [];
  const letters = Array.from(name);
  let along = -length / 2;
  letters.forEach((letter, i) => {
    const angle = (along + widths[i] / 2) / radius;
    along += widths[i];
    if (letter.trim() === '') return;
    const gx = x + Math.sin(angle) * radius;
    const gy = y - Math.cos(angle) * radius;
    marks.push({ ...text(HEADER_FONT, pc.palette.label, alpha, 'center', 'middle', letter, gx, gy), angle });
    const [c, s] = [Math.abs(Math.cos(angle)), Math.abs(Math.sin(angle))];
    const halfW = (c * widths[i]) / 2 + (s * ARC_HEIGHT) / 2;
    const halfH = (s * widths[i]) / 2 + (c * ARC_HEIGHT) / 2;
    boxes.push({ left: gx - halfW, top: gy - halfH, right: gx + halfW, bottom: gy + halfH });
  });
  return { boxes, marks };
}

/** The label of a circle and the boxes it takes; null when the circle takes none. Every paint and hover uses it. */
export function bubbleLabel(pc: PaintContext, m: Marks, row: number): BubbleLabel | null {
  const { layout } = pc;
  const at = row * 4;
  const x = layout.data[at];
  const y = layout.data[at + 1];
  const r = layout.data[at + 2];
  if (r < BUBBLE_LABEL_RADIUS) return null;
  if (pc.container(row)) return arcLabel(pc, m, row, x, y, r);
  const measurer = m.measurer(HEADER_FONT);
  const name = fitMiddle(measurer, pc.name(row), 1.7 * r);
  if (name === null) return null;
  const width = measure(measurer, name);
  return {
    boxes: [{ left: x - width / 2, top: y - 8, right: x + width / 2, bottom: y + 8 }],
    marks: [text(HEADER_FONT, pc.palette.label, alphaOf(pc, row), 'center', 'middle', name, x, y)],
  };
}

const overlaps = (a: LabelBox, b: LabelBox) => !(a.right < b.left || b.right < a.left || a.bottom < b.top || b.bottom < a.top);

export const bubblesPainter: Painter = {
  paint(pc) {
    const layer = keptLayer(pc.ctx, pc.layout, bubbleLayerMarks(pc));
    drawNow(pc.ctx, (m) => {
      for (const row of pc.layout.order) bubble(pc, m, row, false, layer !== null);
      if (layer) {
        drawLayer(pc.ctx, layer);
        // The selection's outline lies under the circles drawn after it where they touch it.
        const box = validRow(pc, pc.selected) ? circleBox(pc, pc.selected) : null;
        if (box) drawBoxAgain(pc, aroundOutline(box), (row) => circleBox(pc, row), bubble);
      }
      // Labels go over every circle, outer ones first; one that would cross a label already drawn is left out.
      const placed: LabelBox[] = [];
      const drawn = new Map<number, TextMark[]>();
      for (const row of pc.layout.order) {
        const l = bubbleLabel(pc, m, row);
        if (!l || l.boxes.some((box) => placed.some((b) => overlaps(b, box)))) continue;
        placed.push(...l.boxes);
        drawn.set(row, l.marks);
        l.marks.forEach((mark) => m.text(mark));
      }
      bubbleLabels.set(pc.layout, drawn);
    });
  },
  hover(pc, row) {
    drawNow(pc.ctx, (m) => {
      bubble(pc, m, row, true);
      bubbleLabels.get(pc.layout)?.get(row)?.forEach((mark) => m.text(mark));
    });
  },
};

/** What each canvas view draws of one node. */
export const NODE_MARKS = { treemap: treemapCell, flame: flameBar, sunburst: sunburstSegment, bubbles: bubble } as const;
