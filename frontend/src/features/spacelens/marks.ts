// Where a painter's marks go. A whole picture draws thousands of nodes: saving and restoring the drawing state
// around each, and setting styles the context already holds, cost more than the shapes themselves on a software
// canvas. So marks set only the styles that change, and save the state only around a mark that clips. Shapes
// are drawn one by one as they come: one fill of a path of many shapes rasterises slower than the shapes alone.
// One fill per colour did not pay either, for the treemap's cells (one level at a time) nor the sunburst's rings;
// only plain rectangles for small cells did, and those turn the small files' rounded dots into squares.
// The remainder's hatching keeps its clip per cell. Lines cut to the cell in code, with no clip, were faster on a
// slice whose every folder has a remainder (1,002 hatched of 2,104 cells) and twice as slow on one with few (153
// of 5,542): the canvas rasters the whole picture faster with those clips in it, even a picture with no hatching
// at all. A pattern fill of the hatching, and the lines of every cell in one stroke, were slower on both.
// With no GPU every canvas is rastered in software whatever it is asked for: a CPU-backed context (frequent
// read-back), an OffscreenCanvas for the hover copy, or painting into the copy first and showing it, changed
// nothing measurable. Kept paths pay for cells and ring segments; kept circles were slower than a fresh oval.
import { inIdleTime } from './idle';
import type { Measurer } from './textfit';

/** A shape traced onto the context's current path, which is empty. */
export type Shape = (path: CanvasPath) => void;

/** A shape to draw: traced anew, or a path traced once and drawn as it is. */
export type Outline = Shape | Path2D;

/**
 * The paths of one picture's shapes, kept while its owner (a layout) lives, so that a repaint of the same layout
 * hands the canvas the paths it already has instead of tracing every shape again. The canvas draws a kept path
 * exactly as the same shape traced on its own path. Making a path object costs more than tracing the shape once,
 * so a paint never makes one: it traces what is not kept yet, and those shapes are made into paths in idle time,
 * a few milliseconds at a time, for the latest picture only. Where there is no Path2D, shapes are traced each time.
 */
export function keptPaths(owner: object, width: number, height: number): KeptPaths {
  if (typeof Path2D === 'undefined') return tracedEachTime;
  let kept = keptByOwner.get(owner);
  // A path is in the picture's coordinates: a picture of another size keeps its own.
  if (!kept || kept.width !== width || kept.height !== height) {
    const paths = new Map<number, Path2D>();
    const entry: Kept = {
      width, height, paths, waiting: new Map(),
      get: (key, shape) => {
        const path = paths.get(key);
        if (path) return path;
        entry.waiting.set(key, shape);
        if (toKeep !== entry) {
          toKeep?.waiting.clear();
          toKeep = entry;
        }
        scheduleKeeping();
        return shape;
      },
    };
    kept = entry;
    keptByOwner.set(owner, kept);
  }
  return kept.get;
}

/** The kept path under `key`, or `shape` itself while it is not kept yet. */
export type KeptPaths = (key: number, shape: Shape) => Outline;

interface Kept {
  width: number;
  height: number;
  paths: Map<number, Path2D>;
  /** Shapes traced by a paint, to be made into paths. */
  waiting: Map<number, Shape>;
  get: KeptPaths;
}

const tracedEachTime: KeptPaths = (_, shape) => shape;
const keptByOwner = new WeakMap<object, Kept>();
let toKeep: Kept | null = null;

const scheduleKeeping = () => inIdleTime(keepInTurns);

/** One idle turn's share of the waiting shapes; true once none wait. */
function keepInTurns(more: () => boolean): boolean {
  keepWaiting(more);
  return !toKeep || toKeep.waiting.size === 0;
}

function keepWaiting(more: () => boolean): void {
  const kept = toKeep;
  if (!kept || typeof Path2D === 'undefined') return;
  for (const [key, shape] of kept.waiting) {
    if (!more()) return;
    const path = new Path2D();
    shape(path);
    kept.paths.set(key, path);
    kept.waiting.delete(key);
  }
  // Nothing holds the picture's paths but its layout from now on.
  toKeep = null;
}

/** Makes every waiting shape into its path now (the paint bench, before it times repaints). Returns their number. */
export function keepWaitingPaths(): number {
  const count = toKeep?.waiting.size ?? 0;
  keepWaiting(() => true);
  return count;
}

/** Puts a shape on the context's path, fresh; null for a kept path, which is drawn as it is. */
function traced(ctx: CanvasRenderingContext2D, shape: Outline): Path2D | null {
  if (typeof shape !== 'function') return shape;
  ctx.beginPath();
  shape(ctx);
  return null;
}

/** Fills, strokes or clips to a shape with the context's current styles. */
function drawShape(ctx: CanvasRenderingContext2D, shape: Outline, how: 'fill' | 'stroke' | 'clip'): void {
  const path = traced(ctx, shape);
  if (path) ctx[how](path);
  else ctx[how]();
}

export const clipShape = (ctx: CanvasRenderingContext2D, shape: Outline): void => drawShape(ctx, shape, 'clip');

export interface TextMark {
  font: string;
  colour: string;
  alpha: number;
  align: CanvasTextAlign;
  baseline: CanvasTextBaseline;
  text: string | null;
  x: number;
  y: number;
  /** Drawn turned by this angle around (x, y). */
  angle?: number;
}

export interface Marks {
  fill(colour: string, alpha: number, shape: Outline): void;
  stroke(colour: string, alpha: number, width: number, shape: Outline): void;
  /** A stroke seen only inside `clip`: the clip alone is saved and restored around it, the styles are kept. */
  strokeWithin(colour: string, alpha: number, width: number, clip: Outline, shape: Outline): void;
  text(mark: TextMark): void;
  /** A mark drawn by its own code, with the drawing state saved around it. */
  draw(paint: (ctx: CanvasRenderingContext2D) => void): void;
  /** Measures in one font, setting it on the context only when a width is not known yet. */
  measurer(font: string): Measurer;
}

/** A rounded rectangle whose corner radius is capped at half its width and height. */
export const roundRect = (x: number, y: number, w: number, h: number, r: number): Shape => (path) =>
  path.roundRect(x, y, w, h, Math.max(0, Math.min(r, w / 2, h / 2)));

/** A whole circle. Traced alone on a fresh path, the canvas draws it as an oval, much faster than a path. */
export const circle = (x: number, y: number, r: number): Shape => (path) => path.arc(x, y, r, 0, Math.PI * 2);

/**
 * A fill or stroke that leaves every pixel as it was: marks draw over what is there (source-over), and the glass
 * look's canvas colour is transparent, so its separators draw nothing. The canvas would still record and play
 * them back.
 */
const drawsNothing = (colour: string, alpha: number) => alpha === 0 || colour === 'transparent';

type Styles = Pick<CanvasRenderingContext2D, 'globalAlpha' | 'fillStyle' | 'strokeStyle' | 'lineWidth' | 'font'
  | 'textAlign' | 'textBaseline'>;

/**
 * Marks drawn straight onto the context. The styles last set are remembered, so that a style the context holds
 * already is not set again; the caller must not change them behind the marks' back, except inside save/restore.
 */
export function canvasMarks(ctx: CanvasRenderingContext2D): Marks {
  const held: Partial<Styles> = {};
  const set = <K extends keyof Styles>(key: K, value: Styles[K]) => {
    if (held[key] === value) return;
    held[key] = value;
    (ctx as Styles)[key] = value;
  };
  const measurers = new Map<string, Measurer>();
  return {
    fill(colour, alpha, shape) {
      if (drawsNothing(colour, alpha)) return;
      set('globalAlpha', alpha);
      set('fillStyle', colour);
      drawShape(ctx, shape, 'fill');
    },
    stroke(colour, alpha, width, shape) {
      if (drawsNothing(colour, alpha)) return;
      set('globalAlpha', alpha);
      set('strokeStyle', colour);
      set('lineWidth', width);
      drawShape(ctx, shape, 'stroke');
    },
    strokeWithin(colour, alpha, width, clip, shape) {
      if (drawsNothing(colour, alpha)) return;
      // Set before the save, the styles outlive the restore: the next marks find them held.
      set('globalAlpha', alpha);
      set('strokeStyle', colour);
      set('lineWidth', width);
      ctx.save();
      clipShape(ctx, clip);
      drawShape(ctx, shape, 'stroke');
      ctx.restore();
    },
    text(mark) {
      if (mark.text === null) return;
      set('globalAlpha', mark.alpha);
      set('font', mark.font);
      set('fillStyle', mark.colour);
      set('textAlign', mark.align);
      set('textBaseline', mark.baseline);
      if (mark.angle === undefined) {
        ctx.fillText(mark.text, mark.x, mark.y);
        return;
      }
      ctx.save();
      ctx.translate(mark.x, mark.y);
      ctx.rotate(mark.angle);
      ctx.fillText(mark.text, 0, 0);
      ctx.restore();
    },
    draw(paint) {
      ctx.save();
      paint(ctx);
      ctx.restore();
    },
    measurer(font) {
      let m = measurers.get(font);
      if (!m) {
        m = {
          font,
          measureText(text: string) {
            set('font', font);
            return ctx.measureText(text);
          },
        };
        measurers.set(font, m);
      }
      return m;
    },
  };
}
