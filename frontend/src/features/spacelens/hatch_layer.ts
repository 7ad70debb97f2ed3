// The remainder's hatching of a treemap, kept as a layer of the picture's backing size. Its lines cost a third to
// a half of the treemap's raster, and a repaint of the same layout at the same size (a selection, a hover's
// picture, a colour mode) draws them unchanged: so after a layout's first paint they are drawn once more, in idle
// time, onto a canvas of their own, and the repaints put that canvas over the picture in one copy. Nothing of a
// later node reaches into a remainder's cell (cells lie apart, children inside their parents), so the layer can
// go over the finished picture and the pixels come out as when each cell is hatched in its turn.
import { inIdleTime } from './idle';
import { canvasMarks, type Marks } from './marks';

/** A hatched cell in CSS pixels, and the alpha its lines are drawn at. */
export interface HatchedCell {
  x0: number;
  y0: number;
  w: number;
  h: number;
  alpha: number;
}

/** What a picture's hatching depends on beside its layout: the line colour and each cell with its alpha. */
export interface Hatching {
  colour: string;
  cells: HatchedCell[];
}

export type HatchCell = (m: Marks, colour: string, cell: HatchedCell) => void;

type LayerCanvas = OffscreenCanvas | HTMLCanvasElement;
type LayerContext = OffscreenCanvasRenderingContext2D | CanvasRenderingContext2D;

interface Layer {
  owner: object;
  width: number;
  height: number;
  transform: readonly number[];
  hatching: Hatching;
  draw: HatchCell;
  canvas: LayerCanvas | null;
  marks: Marks | null;
  /** Cells drawn onto the layer so far. */
  done: number;
  ready: boolean;
  /** The device pixels the cells take: x, y, width, height. */
  box: [number, number, number, number];
}

/** Cells drawn onto a layer between two checks of the idle turn's time: about 2 ms of drawing at ratio 2. */
const CELLS_AT_ONCE = 48;

// One layer, the latest picture's: an earlier layout's is never painted again.
let latest: Layer | null = null;

const matrixOf = (ctx: CanvasRenderingContext2D): number[] => {
  const t = ctx.getTransform();
  return [t.a, t.b, t.c, t.d, t.e, t.f];
};

const sameHatching = (a: Hatching, b: Hatching) => a.colour === b.colour && a.cells.length === b.cells.length
  && a.cells.every((c, i) => c.alpha === b.cells[i].alpha);

/**
 * The layer holding this picture's hatching, ready to be put over it; null when there is none yet, and the cells
 * must be hatched in their turn. A layer is made for the picture drawn now, in idle time: one made for another
 * layout, backing size, scale, line colour or alphas is dropped.
 */
export function keptHatchLayer(ctx: CanvasRenderingContext2D, owner: object, hatching: Hatching,
  draw: HatchCell): Layer | null {
  if (hatching.cells.length === 0 || typeof ctx.getTransform !== 'function') return null;
  const { width, height } = ctx.canvas;
  const transform = matrixOf(ctx);
  const l = latest;
  if (l && l.owner === owner && l.width === width && l.height === height
    && l.transform.every((v, i) => v === transform[i]) && sameHatching(l.hatching, hatching)) {
    if (l.ready) return l;
    inIdleTime(makeLatest);
    return null;
  }
  latest = { owner, width, height, transform, hatching, draw, canvas: null, marks: null, done: 0, ready: false,
    box: boxOf(hatching.cells, transform, width, height) };
  inIdleTime(makeLatest);
  return null;
}

/** The device pixels the cells cover, one more on each side for their soft edges. */
function boxOf(cells: HatchedCell[], [a, b, c, d, e, f]: readonly number[], width: number, height: number):
  [number, number, number, number] {
  if (b !== 0 || c !== 0) return [0, 0, width, height];
  let left = Infinity, top = Infinity, right = -Infinity, bottom = -Infinity;
  for (const cell of cells) {
    const xs = [cell.x0 * a + e, (cell.x0 + cell.w) * a + e];
    const ys = [cell.y0 * d + f, (cell.y0 + cell.h) * d + f];
    left = Math.min(left, ...xs);
    right = Math.max(right, ...xs);
    top = Math.min(top, ...ys);
    bottom = Math.max(bottom, ...ys);
  }
  const x = Math.max(0, Math.floor(left) - 1);
  const y = Math.max(0, Math.floor(top) - 1);
  return [x, y, Math.max(0, Math.min(width, Math.ceil(right) + 1) - x), Math.max(0, Math.min(height, Math.ceil(bottom) + 1) - y)];
}

// A canvas of the page's, like the picture's: an OffscreenCanvas rasters the clipped lines a shade apart (up to 45
// levels at a line's pixel), a page canvas within rounding (2 or 3).
function newCanvas(width: number, height: number): LayerCanvas | null {
  if (typeof document === 'undefined') return typeof OffscreenCanvas !== 'undefined' ? new OffscreenCanvas(width, height) : null;
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

/** One idle turn's share of the latest layer; true once it is ready or cannot be made. */
function makeLatest(more: () => boolean): boolean {
  const l = latest;
  if (!l || l.ready) return true;
  if (!l.canvas) {
    const canvas = newCanvas(l.width, l.height);
    const ctx = canvas?.getContext('2d') as LayerContext | null | undefined;
    if (!canvas || !ctx) {
      latest = null;
      return true;
    }
    const [a, b, c, d, e, f] = l.transform;
    ctx.setTransform(a, b, c, d, e, f);
    l.canvas = canvas;
    l.marks = canvasMarks(ctx as CanvasRenderingContext2D);
  }
  const { cells, colour } = l.hatching;
  const ctx = l.canvas.getContext('2d') as LayerContext;
  while (l.done < cells.length && more()) {
    const end = Math.min(cells.length, l.done + CELLS_AT_ONCE);
    while (l.done < end) l.draw(l.marks!, colour, cells[l.done++]);
    // Reading a pixel makes the canvas draw what it was given now, a few cells at a time within this idle turn,
    // rather than all of them at once in the paint that first uses the layer.
    ctx.getImageData(0, 0, 1, 1);
  }
  l.ready = l.done === cells.length;
  return l.ready;
}

/** Puts the layer's pixels over the picture, one to one. */
export function drawHatchLayer(ctx: CanvasRenderingContext2D, layer: Layer): void {
  const [x, y, w, h] = layer.box;
  if (w === 0 || h === 0) return;
  ctx.save();
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.globalAlpha = 1;
  ctx.drawImage(layer.canvas!, x, y, w, h, x, y, w, h);
  ctx.restore();
}
