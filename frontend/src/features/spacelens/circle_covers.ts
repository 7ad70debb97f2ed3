// The covers of a picture's circles (filled discs and stroked rings) as the canvas rasters them, read back once
// per layout and scale, so that the same circles in other colours are written as pixels: a software canvas spends
// about 2 us on each small disc and 16 us on each ring two device pixels wide, and a change of colour mode draws
// them all again. The circles are read back in a few groups, in each of which no two reach the same pixel, so
// every cover read is one circle's; where two circles' soft edges meet, the later is put over the earlier.

/** A circle in device pixels: its centre, radius, and a ring's stroke width (0 for a disc). */
export interface Circle {
  x: number;
  y: number;
  r: number;
  ring: number;
}

/** A box of device pixels: x, y, width, height. */
export type PixelBox = readonly [number, number, number, number];

// A pixel takes some of a shape's cover only if its square meets the shape, so its centre lies within half its
// diagonal of it; a little more allows for the canvas flattening the arc.
const REACH = 0.75;

/**
 * The runs of the box's pixels whose centres lie within REACH of the circle, as triples in `into` (grown when too
 * small): the pixel index of the row's start in the box and the run's first and last column. A ring's rows through
 * its hole give two runs. Returns the runs and their number.
 */
export function circleRuns(c: Circle, [bx, by, bw, bh]: PixelBox, into: Int32Array = new Int32Array(0)): { runs: Int32Array; count: number } {
  const cx = c.x - bx;
  const cy = c.y - by;
  const outer = c.r + c.ring / 2 + REACH;
  const inner = c.ring > 0 ? c.r - c.ring / 2 - REACH : -1;
  const j0 = Math.max(0, Math.floor(cy - outer));
  const j1 = Math.min(bh - 1, Math.ceil(cy + outer));
  let runs = into;
  if (runs.length < (j1 - j0 + 1) * 6) runs = new Int32Array(Math.max(0, j1 - j0 + 1) * 6);
  let n = 0;
  const span = (row: number, i0: number, i1: number) => {
    const a = Math.max(0, i0);
    const b = Math.min(bw - 1, i1);
    if (a > b) return;
    runs[n * 3] = row;
    runs[n * 3 + 1] = a;
    runs[n * 3 + 2] = b;
    n++;
  };
  for (let j = j0; j <= j1; j++) {
    const dy = Math.abs(j + 0.5 - cy);
    if (dy > outer) continue;
    const xo = Math.sqrt(outer * outer - dy * dy);
    const first = Math.ceil(cx - xo - 0.5);
    const last = Math.floor(cx + xo - 0.5);
    if (inner > dy) {
      const xi = Math.sqrt(inner * inner - dy * dy);
      span(j * bw, first, Math.ceil(cx - xi - 0.5) - 1);
      span(j * bw, Math.floor(cx + xi - 0.5) + 1, last);
    } else span(j * bw, first, last);
  }
  return { runs, count: n };
}

/**
 * Groups are read three to a pass, one to each colour channel; a circle that fits in no group is left to the
 * canvas.
 */
export const GROUPS = 6;
export const NO_GROUP = 255;
const CHANNELS = 3;
export const PASSES = GROUPS / CHANNELS;
const CHANNEL_COLOURS = ['#ff0000', '#00ff00', '#0000ff'];

export const passOf = (group: number): number => Math.floor(group / CHANNELS);
/** The opaque colour a group's circles are drawn in to be read: all of one channel. */
export const groupColour = (group: number): string => CHANNEL_COLOURS[group % CHANNELS];

/**
 * Puts each circle in the first group, of GROUPS, where no circle before it reaches its pixels, so that a group's
 * colour channel at a pixel holds one circle's cover. NO_GROUP for one that fits in none, and for a ring no wider
 * than a device pixel: the canvas draws it as a hairline, whose cover in a translucent colour is not its opaque
 * cover times the alpha (up to 14 levels apart).
 */
export function circleGroups(circles: readonly Circle[], box: PixelBox): Uint8Array {
  const taken = boxBytes(box);
  const groups = new Uint8Array(circles.length);
  let runs: Int32Array = new Int32Array(0);
  for (let k = 0; k < circles.length; k++) {
    if (circles[k].ring > 0 && circles[k].ring <= 1) {
      groups[k] = NO_GROUP;
      continue;
    }
    const found = circleRuns(circles[k], box, runs);
    runs = found.runs;
    let used = 0;
    for (let n = 0; n < found.count * 3; n += 3) {
      for (let i = runs[n] + runs[n + 1]; i <= runs[n] + runs[n + 2]; i++) used |= taken[i];
    }
    let g = 0;
    while (g < GROUPS && used & (1 << g)) g++;
    groups[k] = g < GROUPS ? g : NO_GROUP;
    if (g === GROUPS) continue;
    const bit = 1 << g;
    for (let n = 0; n < found.count * 3; n += 3) {
      for (let i = runs[n] + runs[n + 1]; i <= runs[n] + runs[n + 2]; i++) taken[i] |= bit;
    }
  }
  return groups;
}

/**
 * Each circle's covered pixels: circle k's are `at` and `cover` from start[k] to start[k + 1]; `shared` marks a
 * pixel that more than one circle covers, where each is put over what the ones before it left.
 */
export interface CircleCovers {
  start: Int32Array;
  at: Int32Array;
  cover: Uint8Array;
  shared: Uint8Array;
}

// A byte per pixel of a box, and the covers found so far, kept from one reading to the next: a picture's box has
// over a million pixels, and buffers that large made anew each time cost the paints after them collections.
let bytes = new Uint8Array(0);
let foundAt = new Int32Array(1 << 16);
let foundCover = new Uint8Array(1 << 16);

/** A byte per pixel of the box, all 0. */
function boxBytes(box: PixelBox): Uint8Array {
  const n = box[2] * box[3];
  if (bytes.length < n) bytes = new Uint8Array(n);
  const out = bytes.subarray(0, n);
  out.fill(0);
  return out;
}

/** Reads the covers of one pass at a time, then packs them; one reader reads at a time. */
export class CoverReader {
  private at = foundAt;
  private cover = foundCover;
  private n = 0;
  private readonly found: { from: number; to: number }[];
  private runs: Int32Array = new Int32Array(0);

  constructor(private readonly circles: readonly Circle[], private readonly groups: Uint8Array,
    private readonly box: PixelBox) {
    this.found = circles.map(() => ({ from: 0, to: 0 }));
  }

  /**
   * Takes the covers of a pass's circles from `rgba` (RGBA bytes, as getImageData gives them) of the part `from`
   * of the box (x, y, width, height within it), with those circles drawn on it each in its group's colour, in
   * drawing order, over nothing else. A channel's premultiplied value is its circle's cover there, less what the
   * circles drawn after it in the pass took where their edges meet; covers() takes that back out. With `only`,
   * the part holds that circle and only its covers are taken.
   */
  read(pass: number, rgba: Uint8ClampedArray, [fx, fy, fw]: PixelBox, only = -1): void {
    const bw = this.box[2];
    for (let k = Math.max(0, only); k < (only < 0 ? this.circles.length : only + 1); k++) {
      const g = this.groups[k];
      if (g === NO_GROUP || passOf(g) !== pass) continue;
      const channel = g % CHANNELS;
      const found = circleRuns(this.circles[k], this.box, this.runs);
      const runs = (this.runs = found.runs);
      this.found[k].from = this.n;
      for (let r = 0; r < found.count * 3; r += 3) {
        if (this.n + runs[r + 2] - runs[r + 1] + 1 > this.at.length) this.grow();
        const j = runs[r] / bw;
        const line = (j - fy) * fw - fx;
        for (let col = runs[r + 1]; col <= runs[r + 2]; col++) {
          const q = (line + col) * 4;
          const a = rgba[q + 3];
          if (a === 0) continue;
          const cover = Math.round((rgba[q + channel] * a) / 255);
          if (cover === 0) continue;
          this.at[this.n] = runs[r] + col;
          this.cover[this.n++] = cover;
        }
      }
      this.found[k].to = this.n;
    }
  }

  private grow(): void {
    const at = new Int32Array(this.at.length * 2);
    const cover = new Uint8Array(this.at.length * 2);
    at.set(this.at);
    cover.set(this.cover);
    this.at = foundAt = at;
    this.cover = foundCover = cover;
  }

  /** Every circle's covers, in drawing order; a circle in no group has none. */
  covers(): CircleCovers {
    const start = new Int32Array(this.circles.length + 1);
    const at = new Int32Array(this.n);
    const cover = new Uint8Array(this.n);
    let n = 0;
    this.found.forEach(({ from, to }, k) => {
      start[k] = n;
      at.set(this.at.subarray(from, to), n);
      cover.set(this.cover.subarray(from, to), n);
      n += to - from;
    });
    start[this.circles.length] = n;
    const count = boxBytes(this.box);
    for (let p = 0; p < n; p++) if (count[at[p]] < 2) count[at[p]]++;
    const shared = new Uint8Array(n);
    for (let p = 0; p < n; p++) shared[p] = count[at[p]] > 1 ? 1 : 0;
    // Where edges meet, each circle read less of its cover by what those drawn after it in its pass covered: from
    // the last back, what is left over them is kept per pass and pixel.
    const left = new Map<number, number>();
    for (let k = this.circles.length - 1; k >= 0; k--) {
      const g = this.groups[k];
      for (let p = start[k]; p < start[k + 1]; p++) {
        if (!shared[p]) continue;
        const key = passOf(g) * count.length + at[p];
        const rest = left.get(key) ?? 1;
        const whole = Math.min(255, Math.round(cover[p] / rest));
        cover[p] = whole;
        left.set(key, rest * (1 - whole / 255));
      }
    }
    return { start, at, cover, shared };
  }
}

/** Source-over of two pixel words (r, g, b, a, not premultiplied). */
function over(top: number, under: number): number {
  const ta = top >>> 24;
  const ua = under >>> 24;
  if (ta === 255 || ua === 0) return top;
  if (ta === 0) return under;
  const a = ta + (ua * (255 - ta)) / 255;
  let out = Math.round(a) << 24;
  for (let shift = 0; shift < 24; shift += 8) {
    const c = (((top >>> shift) & 255) * ta + ((under >>> shift) & 255) * ua * (1 - ta / 255)) / a;
    out |= Math.min(255, Math.round(c)) << shift;
  }
  return out >>> 0;
}

const CLEAR = new Uint32Array(256);

/**
 * Writes every circle's pixels from its covers, in order, in its colour: `words[k]` holds circle k's pixel word
 * for each cover, 0 to 255; a circle with none is cleared, for the canvas to draw. Only covered pixels are
 * written: the rest keep what they hold.
 */
export function writeCircles(pixels: Uint32Array, covers: CircleCovers, words: readonly (Uint32Array | null)[]): void {
  const { start, at, cover, shared } = covers;
  for (let p = 0; p < at.length; p++) if (shared[p]) pixels[at[p]] = 0;
  for (let k = 0; k + 1 < start.length; k++) {
    const w = words[k] ?? CLEAR;
    for (let p = start[k]; p < start[k + 1]; p++) {
      const i = at[p];
      pixels[i] = shared[p] ? over(w[cover[p]], pixels[i]) : w[cover[p]];
    }
  }
}
