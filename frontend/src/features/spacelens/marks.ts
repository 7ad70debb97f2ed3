// Where a painter's marks go. A whole picture draws thousands of nodes: saving and restoring the drawing state
// around each, and setting styles the context already holds, cost more than the shapes themselves on a software
// canvas. So marks set only the styles that change, and save the state only around a mark that clips. Shapes
// are drawn one by one as they come: one fill of a path of many shapes rasterises slower than the shapes alone.
// One fill per colour did not pay either, for the treemap's cells (one level at a time) nor the sunburst's rings;
// only plain rectangles for small cells did, and those turn the small files' rounded dots into squares.
// Hatching is cut to its shape here rather than clipped: a save, clip and restore per hatched cell cost more than
// the lines. A pattern fill of the hatching, and the lines of every cell in one stroke, were both slower.
import type { Measurer } from './textfit';

/** A shape traced onto the context's current path, which is empty. */
export type Shape = (path: CanvasPath) => void;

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
  fill(colour: string, alpha: number, shape: Shape): void;
  stroke(colour: string, alpha: number, width: number, shape: Shape): void;
  text(mark: TextMark): void;
  /**
   * The rounded rectangle (x, y, w, h, corner radius r, capped as `roundRect` caps it) hatched with 1 px lines from
   * (x + u, y + h) to (x + u + h, y), for u from -h up to w in steps of 6, cut to the shape.
   */
  hatch(colour: string, alpha: number, x: number, y: number, w: number, h: number, r: number): void;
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

const HATCH_STEP = 6;

/**
 * Where the line x + y = c meets a corner's circle (centre cx, cy, radius r): the smaller x (`end` -1) or the
 * larger (`end` 1); NaN when it misses the circle.
 */
function cornerCut(c: number, cx: number, cy: number, r: number, end: 1 | -1): number {
  // (t - cx)² + (c - t - cy)² = r², a quadratic in t with leading coefficient 2.
  const b = cx + c - cy;
  const disc = b * b - 2 * (cx * cx + (c - cy) * (c - cy) - r * r);
  return disc < 0 ? NaN : (b + end * Math.sqrt(disc)) / 2;
}

/** An end of a chord moved onto the corner's arc when it lies in a corner's square, which the arc cuts off. */
function rounded(t: number, c: number, x: number, y: number, w: number, h: number, r: number, end: 1 | -1): number {
  const v = c - t;
  const cx = t < x + r ? x + r : t > x + w - r ? x + w - r : NaN;
  const cy = v < y + r ? y + r : v > y + h - r ? y + h - r : NaN;
  return Number.isNaN(cx) || Number.isNaN(cy) ? t : cornerCut(c, cx, cy, r, end);
}

/**
 * The hatch lines of a rounded rectangle, each cut to it: a line from (x + u, y + h) to (x + u + h, y), for u
 * from -h up to w in steps of 6, pushed onto `out` as its two ends (x, y, x, y). Cutting the lines here instead of
 * clipping the canvas to the shape saves a clip per shape, which a software canvas pays for dearly.
 */
export function hatchChords(x: number, y: number, w: number, h: number, radius: number, out: number[]): void {
  const r = Math.max(0, Math.min(radius, w / 2, h / 2));
  for (let u = -h; u <= w; u += HATCH_STEP) {
    // The line is where x + y is c; within the box it runs for t (its x) from `from` to `to`.
    const c = x + y + h + u;
    let from = Math.max(x, c - y - h);
    let to = Math.min(x + w, c - y);
    if (r > 0) {
      from = rounded(from, c, x, y, w, h, r, -1);
      to = rounded(to, c, x, y, w, h, r, 1);
    }
    if (!(to > from)) continue;
    out.push(from, c - from, to, c - to);
  }
}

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
  const chords: number[] = [];
  return {
    fill(colour, alpha, shape) {
      set('globalAlpha', alpha);
      set('fillStyle', colour);
      ctx.beginPath();
      shape(ctx);
      ctx.fill();
    },
    stroke(colour, alpha, width, shape) {
      set('globalAlpha', alpha);
      set('strokeStyle', colour);
      set('lineWidth', width);
      ctx.beginPath();
      shape(ctx);
      ctx.stroke();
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
    hatch(colour, alpha, x, y, w, h, r) {
      chords.length = 0;
      hatchChords(x, y, w, h, r, chords);
      set('globalAlpha', alpha);
      set('strokeStyle', colour);
      set('lineWidth', 1);
      ctx.beginPath();
      for (let i = 0; i < chords.length; i += 4) {
        ctx.moveTo(chords[i], chords[i + 1]);
        ctx.lineTo(chords[i + 2], chords[i + 3]);
      }
      ctx.stroke();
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
