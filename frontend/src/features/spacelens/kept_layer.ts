// The marks of a picture that nothing drawn after them covers, kept as a layer of the picture's backing size.
// On a software canvas the cost of a repaint is mostly a few microseconds per small shape (a treemap's files, a
// bubble's dot or ring), and a stroke wider than a device pixel costs ten times a fill: a repaint of the same
// layout at the same size in the same colours (a selection, a hover's picture) draws those marks unchanged. So
// after a layout's first paint they are drawn once more, in idle time, onto a canvas of their own, and the
// repaints draw the rest and put that canvas over it in one copy. A painter puts in the layer only marks that no
// later mark of the picture reaches into (cells lie apart, children inside their parents, labels and outlines
// drawn after the layer), so the pixels come out as when each mark is drawn in its turn, within rounding.
// Cheaper shapes did not pay instead: each cell copied from a sprite of it was four times slower than its path,
// and paths in device pixels drawn with no scale were no faster. A painter whose marks are rounded cells on whole
// device pixels (the treemap's files) has its layer written as pixels (pixels.ts) in the paint itself instead:
// that serves a change of colours too, which no kept layer can. A painter whose marks are circles (the bubbles'
// discs and rings) has their covers read back once (circle_covers.ts), and its layer in any colours written from them.
import { circleGroups, CoverReader, groupColour, NO_GROUP, PASSES, passOf, writeCircles, type Circle, type CircleCovers } from './circle_covers';
import { inIdleTime } from './idle';
import { canvasMarks, type Marks } from './marks';
import { colouredCover, coverKey, pixelColour, rasterCovers, writeCell, type Pixels } from './pixels';

/** A mark of the layer: its row, what kind of mark it is for that row, its style and its box in CSS pixels. */
export interface LayerMark {
  row: number;
  kind: number;
  colour: string;
  alpha: number;
  x0: number;
  y0: number;
  w: number;
  h: number;
}

export type DrawLayerMark = (m: Marks, mark: LayerMark) => void;

/** What a layer holds beside its layout: its marks in drawing order, how to draw one, and what each costs. */
export interface LayerMarks {
  marks: LayerMark[];
  /** What every mark is drawn with beside its own colour and alpha, when that is more than its kind says. */
  style?: string;
  draw: DrawLayerMark;
  /** About how many plain fills a mark of this kind costs to draw: idle turns are cut by it. */
  weight(kind: number): number;
  /**
   * The corner radius, in CSS pixels, of a mark that is its box filled as a rounded rectangle in its colour and
   * alpha; null for any other. Such marks on whole device pixels are written as pixels, and the layer is made at
   * once, in the paint that asks for it.
   */
  rounded?(mark: LayerMark): number | null;
  /**
   * The stroke width, in CSS pixels, of a mark that is a ring round its box, 0 for a disc filling it; null for any
   * other mark. The covers of such marks are kept for their layout and scale, and a layer of the same marks in
   * other colours or alphas is written from them at once, in the paint that asks for it.
   */
  circle?(mark: LayerMark): number | null;
}

type LayerCanvas = OffscreenCanvas | HTMLCanvasElement;
type LayerContext = OffscreenCanvasRenderingContext2D | CanvasRenderingContext2D;

export interface Layer {
  owner: object;
  width: number;
  height: number;
  transform: readonly number[];
  content: LayerMarks;
  canvas: LayerCanvas | null;
  marks: Marks | null;
  /** Marks drawn onto the layer so far. */
  done: number;
  ready: boolean;
  /** The device pixels the marks take: x, y, width, height. */
  box: [number, number, number, number];
  /** The layer of another slot put onto this one, over its marks, so that one copy brings both. */
  over?: Layer;
}

/** Fills drawn onto a layer between two checks of the idle turn's time: about 1 ms of drawing at ratio 2. */
const FILLS_AT_ONCE = 400;

// One layer per slot, the latest picture's: an earlier layout's is never painted again. A painter keeps marks
// whose colours change with the colour mode apart from those that do not, so a change of mode keeps the latter.
const latest: (Layer | null)[] = [null, null];
export const LAYER_SLOTS = 2;

const matrixOf = (ctx: CanvasRenderingContext2D): number[] => {
  const t = ctx.getTransform();
  return [t.a, t.b, t.c, t.d, t.e, t.f];
};

// The geometry of a row's mark comes from the layout, which owns the layer; what else it is drawn with is here.
const sameMarks = (a: LayerMark[], b: LayerMark[]) => a.length === b.length
  && a.every((m, i) => m.row === b[i].row && m.kind === b[i].kind && m.colour === b[i].colour && m.alpha === b[i].alpha);

/**
 * The layer holding these marks of this picture, ready to be put over it; null when there is none yet, and the
 * marks must be drawn in their turn. A layer is made for the picture drawn now, in idle time: one made for another
 * layout, backing size, scale, or marks of other rows, colours or alphas is dropped.
 */
export function keptLayer(ctx: CanvasRenderingContext2D, owner: object, content: LayerMarks, slot = 0): Layer | null {
  if (content.marks.length === 0 || typeof ctx.getTransform !== 'function') return null;
  const { width, height } = ctx.canvas;
  const transform = matrixOf(ctx);
  const l = latest[slot];
  if (l && l.owner === owner && l.width === width && l.height === height
    && l.transform.every((v, i) => v === transform[i]) && l.content.style === content.style
    && sameMarks(l.content.marks, content.marks)) {
    if (l.ready) return l;
    inIdleTime(makers[slot]);
    return null;
  }
  const made: Layer = { owner, width, height, transform, content, canvas: null, marks: null, done: 0, ready: false,
    box: boxOf(content.marks, transform, width, height) };
  latest[slot] = made;
  if (content.rounded && makeByPixels(made)) return made;
  if (content.circle && writeByCovers(made, slot)) return made;
  inIdleTime(makers[slot]);
  return null;
}

// Per scale: each corner shape's cover as the canvas rasters it (a few dozen shapes serve every picture), and
// those covers in the colours and alphas they were written in.
interface Covers {
  shapes: Map<number, Uint8Array>;
  coloured: Map<number, Map<string, Map<number, Uint32Array>>>;
}
const coversByScale = new Map<number, Covers>();
const COVERS_KEPT = 4096;
const colours = new Map<string, { rgb: number; alpha: number } | null>();

function colourOf(colour: string): { rgb: number; alpha: number } | null {
  let c = colours.get(colour);
  if (c === undefined) {
    if (colours.size >= COVERS_KEPT) colours.clear();
    colours.set(colour, (c = pixelColour(colour)));
  }
  return c;
}

/** A cover in a colour at an alpha, made once. */
function colouredBox(covers: Covers, key: number, colour: string, alpha: number): Uint32Array | null {
  let byColour = covers.coloured.get(alpha);
  if (!byColour) covers.coloured.set(alpha, (byColour = new Map()));
  let byKey = byColour.get(colour);
  if (!byKey) byColour.set(colour, (byKey = new Map()));
  let box = byKey.get(key);
  if (!box) {
    const shape = covers.shapes.get(key);
    const c = colourOf(colour);
    if (!shape || !c) return null;
    byKey.set(key, (box = colouredCover(shape, c.rgb, c.alpha * alpha)));
  }
  return box;
}

let written: { canvas: LayerCanvas; image: ImageData } | null = null;

const whole = (v: number) => Math.abs(v - Math.round(v)) < 1e-6;

/** Whether marks drawn under `transform` can be written as pixels: an upright picture at one scale, where pixels can be put. */
const writable = ([a, b, c, d]: readonly number[]): boolean =>
  b === 0 && c === 0 && a === d && a > 0 && typeof ImageData !== 'undefined';

/**
 * Makes the layer now: its rounded marks on whole device pixels written as pixels and put in one copy, the rest
 * drawn over them in their order (each lies within its own box, which no other mark's pixels reach). False, with
 * nothing made, where the canvas takes no pixels or the picture is turned or skewed.
 */
function makeByPixels(l: Layer): boolean {
  const [a, , , d, e, f] = l.transform;
  const [bx, by, bw, bh] = l.box;
  if (!writable(l.transform) || bw === 0 || bh === 0) return false;
  const { marks, rounded } = l.content;
  // Each mark's cell in device pixels, x, y, w, h and its corner's radius; a width of 0 for none.
  const cells = new Float64Array(marks.length * 5);
  const wanted: [number, number, number][] = [];
  for (let i = 0; i < marks.length; i++) {
    const m = marks[i];
    const r = rounded!(m);
    const x = m.x0 * a + e;
    const y = m.y0 * d + f;
    const w = m.w * a;
    const h = m.h * d;
    if (r === null || !whole(x) || !whole(y) || !whole(w) || !whole(h) || w < 1 || h < 1 || !colourOf(m.colour)) continue;
    const radius = Math.max(0, Math.min(r, m.w / 2, m.h / 2)) * a;
    const at = i * 5;
    cells[at] = Math.round(x) - bx;
    cells[at + 1] = Math.round(y) - by;
    cells[at + 2] = Math.round(w);
    cells[at + 3] = Math.round(h);
    cells[at + 4] = radius;
    const reach = 2 * Math.ceil(radius) + 1;
    wanted.push([Math.min(cells[at + 2], reach), Math.min(cells[at + 3], reach), radius]);
  }
  // Drawing most marks on the canvas now would cost the paint what idle time can take.
  if (wanted.length * 2 < marks.length) return false;
  // The last layer written as pixels gives its canvas and pixels to the next, which replaces it: new ones cost
  // their first use as much again as the writing.
  const store = written && written.canvas.width === l.width && written.canvas.height === l.height ? written : null;
  const canvas = store?.canvas ?? newCanvas(l.width, l.height);
  const ctx = canvas?.getContext('2d') as LayerContext | null | undefined;
  if (!canvas || !ctx || typeof ctx.putImageData !== 'function') return false;
  let covers = coversByScale.get(a);
  if (!covers || covers.shapes.size > COVERS_KEPT) coversByScale.set(a, (covers = { shapes: new Map(), coloured: new Map() }));
  const sheet = (width: number, height: number) => {
    const s = newCanvas(width, height)?.getContext('2d') as CanvasRenderingContext2D | null | undefined;
    return s && typeof s.getImageData === 'function' ? s : null;
  };
  if (!rasterCovers(covers.shapes, wanted, a, sheet)) return false;
  const image = store && store.image.width === bw && store.image.height === bh ? store.image : new ImageData(bw, bh);
  const pixels: Pixels = { data: new Uint32Array(image.data.buffer), width: bw, height: bh };
  if (image === store?.image) pixels.data.fill(0);
  written = { canvas, image };
  const rest: number[] = [];
  for (let i = 0; i < marks.length; i++) {
    const at = i * 5;
    const m = marks[i];
    const w = cells[at + 2];
    const h = cells[at + 3];
    const r = cells[at + 4];
    const reach = 2 * Math.ceil(r) + 1;
    const box = w > 0 ? colouredBox(covers, coverKey(Math.min(w, reach), Math.min(h, reach), r), m.colour, m.alpha) : null;
    if (!box) {
      rest.push(i);
      continue;
    }
    writeCell(pixels, cells[at], cells[at + 1], w, h, r, box);
  }
  putWritten(l, canvas, image, rest);
  return true;
}

/** Makes the layer its pixels written, put at its box, with the marks they do not stand for drawn over them. */
function putWritten(l: Layer, canvas: LayerCanvas, image: ImageData, rest: number[]): void {
  const ctx = canvas.getContext('2d') as LayerContext;
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.putImageData(image, l.box[0], l.box[1]);
  const [a, b, c, d, e, f] = l.transform;
  ctx.setTransform(a, b, c, d, e, f);
  const on = canvasMarks(ctx as CanvasRenderingContext2D);
  for (const i of rest) l.content.draw(on, l.content.marks[i]);
  l.canvas = canvas;
  l.marks = on;
  l.done = l.content.marks.length;
  l.ready = true;
}

// The idle work of each slot, one function each, so that a slot's work waits once.
const makers = Array.from({ length: LAYER_SLOTS }, (_, slot) => (more: () => boolean) => makeLatest(slot, more));

/** The device pixels the marks cover, one more on each side for their soft edges. */
function boxOf(marks: LayerMark[], [a, b, c, d, e, f]: readonly number[], width: number, height: number):
  [number, number, number, number] {
  if (b !== 0 || c !== 0) return [0, 0, width, height];
  let left = Infinity, top = Infinity, right = -Infinity, bottom = -Infinity;
  for (const m of marks) {
    const x0 = m.x0 * a + e;
    const x1 = (m.x0 + m.w) * a + e;
    const y0 = m.y0 * d + f;
    const y1 = (m.y0 + m.h) * d + f;
    left = Math.min(left, x0, x1);
    right = Math.max(right, x0, x1);
    top = Math.min(top, y0, y1);
    bottom = Math.max(bottom, y0, y1);
  }
  const x = Math.max(0, Math.floor(left) - 1);
  const y = Math.max(0, Math.floor(top) - 1);
  return [x, y, Math.max(0, Math.min(width, Math.ceil(right) + 1) - x), Math.max(0, Math.min(height, Math.ceil(bottom) + 1) - y)];
}

// A canvas of the page's, like the picture's: an OffscreenCanvas rasters clipped lines a shade apart (up to 45
// levels at a line's pixel), a page canvas within rounding (2 or 3).
function newCanvas(width: number, height: number): LayerCanvas | null {
  if (typeof document === 'undefined') return typeof OffscreenCanvas !== 'undefined' ? new OffscreenCanvas(width, height) : null;
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

/** One idle turn's share of a slot's latest layer; true once it is ready or cannot be made. */
function makeLatest(slot: number, more: () => boolean): boolean {
  const l = latest[slot];
  if (!l || l.ready) return true;
  // Circles have their covers read first: the layer is then written from them, far faster than drawn.
  if (l.content.circle && !l.canvas) {
    const kept = coversFor(l, slot);
    if (kept && !readInTurns(kept, l, more)) return false;
    if (writeByCovers(l, slot)) return true;
  }
  if (!l.canvas) {
    const canvas = newCanvas(l.width, l.height);
    const ctx = canvas?.getContext('2d') as LayerContext | null | undefined;
    if (!canvas || !ctx) {
      latest[slot] = null;
      return true;
    }
    const [a, b, c, d, e, f] = l.transform;
    ctx.setTransform(a, b, c, d, e, f);
    l.canvas = canvas;
    l.marks = canvasMarks(ctx as CanvasRenderingContext2D);
  }
  const { marks, draw, weight } = l.content;
  const ctx = l.canvas.getContext('2d') as LayerContext;
  while (l.done < marks.length && more()) {
    for (let spent = 0; l.done < marks.length && spent < FILLS_AT_ONCE; l.done++) {
      const mark = marks[l.done];
      draw(l.marks!, mark);
      spent += weight(mark.kind);
    }
    // Reading a pixel makes the canvas draw what it was given now, a few marks at a time within this idle turn,
    // rather than all of them at once in the paint that first uses the layer.
    ctx.getImageData(0, 0, 1, 1);
  }
  l.ready = l.done === marks.length;
  return l.ready;
}

/** The covers of a layer's circles, for its layout, size and scale, read in idle turns. */
interface KeptCovers {
  owner: object;
  width: number;
  height: number;
  transform: readonly number[];
  box: [number, number, number, number];
  rows: Int32Array;
  kinds: Int32Array;
  circles: Circle[];
  groups: Uint8Array | null;
  /** No canvas to read the covers from: the layer is drawn as its marks. */
  unread: boolean;
  /** The pass being drawn, on a canvas of its own, and its marks drawn so far. */
  pass: number;
  drawn: number;
  canvas: LayerCanvas | null;
  reader: CoverReader | null;
  covers: CircleCovers | null;
  /** The pixels written last, kept: the same circles write the same pixels, and the rest stay clear. */
  image: ImageData | null;
}

const keptCovers: (KeptCovers | null)[] = [null, null];
let readingCanvas: LayerCanvas | null = null;
let coverLayer: LayerCanvas | null = null;
let coverImage: ImageData | null = null;
// Levels 0 to 255 of a cover, turned into pixel words once per colour.
const LEVELS = Uint8Array.from({ length: 256 }, (_, i) => i);

const sameRows = (k: KeptCovers, marks: LayerMark[]) => k.rows.length === marks.length
  && marks.every((m, i) => m.row === k.rows[i] && m.kind === k.kinds[i]);

/**
 * The slot's kept covers if they are for this layer's marks and picture; else new ones to read, or null where the
 * picture is turned, skewed or stretched, a mark is not a circle, or there is no canvas to read them from.
 */
function coversFor(l: Layer, slot: number): KeptCovers | null {
  const k = keptCovers[slot];
  if (k && k.owner === l.owner && k.width === l.width && k.height === l.height
    && k.transform.every((v, i) => v === l.transform[i]) && sameRows(k, l.content.marks)) return k.unread ? null : k;
  if (!writable(l.transform)) return null;
  const [a, , , , e, f] = l.transform;
  const circles: Circle[] = [];
  for (const m of l.content.marks) {
    const ring = l.content.circle!(m);
    if (ring === null) return null;
    circles.push({ x: (m.x0 + m.w / 2) * a + e, y: (m.y0 + m.h / 2) * a + f, r: (m.w / 2) * a, ring: ring * a });
  }
  const made: KeptCovers = { owner: l.owner, width: l.width, height: l.height, transform: l.transform, box: l.box,
    rows: Int32Array.from(l.content.marks, (m) => m.row), kinds: Int32Array.from(l.content.marks, (m) => m.kind),
    circles, groups: null, unread: false, pass: 0, drawn: 0, canvas: null, reader: null, covers: null, image: null };
  keptCovers[slot] = made;
  return made;
}

/**
 * The parts of the box a pass's circles take (x, y, width, height within it), with the circle each holds alone,
 * or -1 for one part around them all; none for a pass with no circles. A few circles are read each in its own
 * part: a part around circles apart would be most of the box.
 */
function passParts(k: KeptCovers, pass: number): [number, number, number, number, number][] {
  const [bx, by, bw, bh] = k.box;
  const parts: [number, number, number, number, number][] = [];
  let left = Infinity, top = Infinity, right = -Infinity, bottom = -Infinity;
  let area = 0;
  k.circles.forEach((c, i) => {
    const g = k.groups![i];
    if (g === NO_GROUP || passOf(g) !== pass) return;
    const r = c.r + c.ring / 2 + 1;
    const x = Math.max(0, Math.floor(c.x - r) - bx);
    const y = Math.max(0, Math.floor(c.y - r) - by);
    const w = Math.min(bw, Math.ceil(c.x + r) - bx) - x;
    const h = Math.min(bh, Math.ceil(c.y + r) - by) - y;
    parts.push([x, y, w, h, i]);
    area += w * h;
    left = Math.min(left, x);
    right = Math.max(right, x + w);
    top = Math.min(top, y);
    bottom = Math.max(bottom, y + h);
  });
  if (parts.length === 0 || area * 4 < (right - left) * (bottom - top)) return parts;
  return [[left, top, right - left, bottom - top, -1]];
}

/**
 * One idle turn's share of reading the covers: each pass's circles drawn in their groups' colours, a few at a time,
 * then the part they take read back.
 */
function readInTurns(k: KeptCovers, l: Layer, more: () => boolean): boolean {
  if (k.covers) return true;
  const { marks, draw, weight } = l.content;
  if (!k.groups) {
    k.groups = circleGroups(k.circles, k.box);
    k.reader = new CoverReader(k.circles, k.groups, k.box);
  }
  if (!k.canvas) {
    // One canvas serves every reading: a new one costs its first use as much again as the drawing.
    if (!readingCanvas || readingCanvas.width !== k.width || readingCanvas.height !== k.height) {
      readingCanvas = newCanvas(k.width, k.height);
    }
    k.canvas = readingCanvas;
    const ctx = k.canvas?.getContext('2d') as LayerContext | null | undefined;
    if (!ctx || typeof ctx.getImageData !== 'function') {
      k.unread = true;
      return true;
    }
  }
  const ctx = k.canvas!.getContext('2d') as LayerContext;
  const [a, b, c, d, e, f] = k.transform;
  const on = canvasMarks(ctx as CanvasRenderingContext2D);
  while (k.pass < PASSES && more()) {
    if (k.drawn === 0) {
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.clearRect(k.box[0], k.box[1], k.box[2], k.box[3]);
      ctx.setTransform(a, b, c, d, e, f);
    }
    for (let spent = 0; k.drawn < marks.length && spent < FILLS_AT_ONCE; k.drawn++) {
      const g = k.groups[k.drawn];
      if (g === NO_GROUP || passOf(g) !== k.pass) continue;
      draw(on, { ...marks[k.drawn], colour: groupColour(g), alpha: 1 });
      spent += weight(marks[k.drawn].kind);
    }
    if (k.drawn < marks.length) {
      ctx.getImageData(0, 0, 1, 1);
      continue;
    }
    for (const [x, y, w, h, only] of passParts(k, k.pass)) {
      if (w > 0 && h > 0) k.reader!.read(k.pass, ctx.getImageData(k.box[0] + x, k.box[1] + y, w, h).data, [x, y, w, h], only);
    }
    k.pass++;
    k.drawn = 0;
    if (passParts(k, k.pass).length === 0) k.pass = PASSES;
  }
  if (k.pass < PASSES) return false;
  k.covers = k.reader!.covers();
  k.reader = null;
  k.canvas = null;
  return true;
}

/**
 * Makes the layer now from its circles' kept covers, if they are read: each circle written in its colour and
 * alpha and put in one copy, those the covers cannot stand for drawn over them in their order. False, with nothing
 * made, when the covers are not there yet (they are then read in idle time), or most circles are left to the canvas.
 */
function writeByCovers(l: Layer, slot: number): boolean {
  const k = coversFor(l, slot);
  if (!k) return false;
  if (!k.covers) {
    inIdleTime(makers[slot]);
    return false;
  }
  const { marks } = l.content;
  const words: (Uint32Array | null)[] = [];
  const rest: number[] = [];
  for (let i = 0; i < marks.length; i++) {
    const c = k.groups![i] !== NO_GROUP ? colourOf(marks[i].colour) : null;
    words.push(c && colourTable(c, marks[i].alpha));
    if (!words[i]) rest.push(i);
  }
  if (rest.length * 2 > marks.length) return false;
  // The canvas written last is written again: only the latest layer is drawn, and a new canvas costs its first use
  // as much again as the writing.
  if (!coverLayer || coverLayer.width !== l.width || coverLayer.height !== l.height) coverLayer = newCanvas(l.width, l.height);
  const ctx = coverLayer?.getContext('2d') as LayerContext | null | undefined;
  if (!coverLayer || !ctx || typeof ctx.putImageData !== 'function') return false;
  if (!k.image) {
    // The last covers' pixels serve a box of the same size, cleared.
    const last = coverImage && coverImage.width === k.box[2] && coverImage.height === k.box[3] ? coverImage : null;
    last?.data.fill(0);
    k.image = coverImage = last ?? new ImageData(k.box[2], k.box[3]);
  }
  writeCircles(new Uint32Array(k.image.data.buffer), k.covers, words);
  putWritten(l, coverLayer, k.image, rest);
  return true;
}

// Each colour's pixel words for the 256 levels of cover, per alpha.
const tables = new Map<string, Uint32Array>();

function colourTable(c: { rgb: number; alpha: number }, alpha: number): Uint32Array {
  const key = `${c.rgb} ${c.alpha * alpha}`;
  let words = tables.get(key);
  if (!words) {
    if (tables.size >= COVERS_KEPT) tables.clear();
    tables.set(key, (words = colouredCover(LEVELS, c.rgb, c.alpha * alpha)));
  }
  return words;
}

// A canvas the picture's size for a part of it drawn again. Not a clip: the canvas rasters a path's soft edges a
// shade apart within a clip (or on a smaller canvas), up to 170 levels at a seam between two segments.
let scratch: LayerCanvas | null = null;

/** A blank canvas of the picture's backing size with its transform, kept from one use to the next; null if none. */
export function scratchContext(like: CanvasRenderingContext2D): CanvasRenderingContext2D | null {
  const { width, height } = like.canvas;
  if (!scratch || scratch.width !== width || scratch.height !== height) scratch = newCanvas(width, height);
  const ctx = scratch?.getContext('2d') as CanvasRenderingContext2D | null | undefined;
  if (!ctx) return null;
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, width, height);
  const t = like.getTransform();
  ctx.setTransform(t.a, t.b, t.c, t.d, t.e, t.f);
  return ctx;
}

/**
 * Puts `over` (a layer of marks drawn after this layer's) onto `layer` once, so that one copy brings both. False
 * when the layer holds another's pixels already.
 */
export function takeOver(layer: Layer, over: Layer): boolean {
  if (layer.over === over) return true;
  if (layer.over || !layer.canvas || !over.canvas) return false;
  const ctx = layer.canvas.getContext('2d') as LayerContext;
  drawLayer(ctx as CanvasRenderingContext2D, over);
  const [x, y, w, h] = layer.box;
  const [u, v, p, q] = over.box;
  const left = Math.min(x, u);
  const top = Math.min(y, v);
  layer.box = [left, top, Math.max(x + w, u + p) - left, Math.max(y + h, v + q) - top];
  layer.over = over;
  return true;
}

/** Drops a layer that no longer holds its picture's pixels: the next ask for it makes it anew. */
export function dropLayer(layer: Layer): void {
  const slot = latest.indexOf(layer);
  if (slot >= 0) latest[slot] = null;
}

/** Puts the layer's pixels over the picture, one to one. */
export function drawLayer(ctx: CanvasRenderingContext2D, layer: Layer): void {
  const [x, y, w, h] = layer.box;
  if (w === 0 || h === 0) return;
  ctx.save();
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.globalAlpha = 1;
  ctx.drawImage(layer.canvas!, x, y, w, h, x, y, w, h);
  ctx.restore();
}
