// Rounded cells written straight into pixels. A software canvas spends 2 to 3 us rastering each small
// anti-aliased path, and a treemap has thousands of files. Its cells lie on whole device pixels (the layout rounds
// them, at ratios 1 and 2), so only their corners have soft edges, and a corner of a given radius comes out of the
// canvas the same wherever it lies: the canvas rasters each corner shape once, and every cell is its corners'
// cover copied plus whole rows filled in a typed array, put onto a canvas in one copy.
import { channels } from './colour';

/** Pixels as ImageData holds them (r, g, b, a, not premultiplied), one 32-bit word each, in little-endian order. */
export interface Pixels {
  data: Uint32Array;
  width: number;
  height: number;
}

/** A colour as a pixel word's colour bytes and its alpha; null for one that is not #rgb, #rrggbb, rgb() or rgba(). */
export function pixelColour(colour: string): { rgb: number; alpha: number } | null {
  const text = colour.trim();
  const rgba = /^rgba\(\s*[\d.]+[\s,]+[\d.]+[\s,]+[\d.]+\s*,\s*([\d.]+)\s*\)$/i.exec(text);
  if (!rgba && !/^(#[0-9a-f]{3}|#[0-9a-f]{6}|rgb\(\s*[\d.]+[\s,]+[\d.]+[\s,]+[\d.]+\s*\))$/i.test(text)) return null;
  const alpha = rgba ? Number(rgba[1]) : 1;
  const [r, g, b] = channels(text);
  if (!(alpha >= 0 && alpha <= 1) || ![r, g, b].every((v) => v <= 255)) return null;
  return { rgb: (Math.round(r) | (Math.round(g) << 8) | (Math.round(b) << 16)) >>> 0, alpha };
}

/**
 * The box whose cover stands for a whole cell: each side at most twice the corner's reach and one pixel, the
 * pixel between the corners standing for every straight row or column of the cell.
 */
export function coverBox(w: number, h: number, r: number): [number, number] {
  const reach = Math.ceil(r);
  return [Math.min(w, 2 * reach + 1), Math.min(h, 2 * reach + 1)];
}

/** A cover box in a colour: each pixel's word, `rgb` at `alpha` times its cover. */
export function colouredCover(cover: Uint8Array, rgb: number, alpha: number): Uint32Array {
  const a8 = Math.round(alpha * 255);
  const words = new Uint32Array(cover.length);
  for (let i = 0; i < cover.length; i++) {
    const c = cover[i];
    words[i] = c === 0 ? 0 : (rgb | (Math.round((a8 * c) / 255) << 24)) >>> 0;
  }
  return words;
}

/**
 * Writes a cell of w × h whole device pixels at (x, y) from its cover box in its colour (`box`, bw × bh as
 * coverBox gives for the corner's radius `r`). It replaces what is there, its box's corners too: cells lie apart.
 */
export function writeCell(p: Pixels, x: number, y: number, w: number, h: number, r: number, box: Uint32Array): void {
  const reach = Math.ceil(r);
  const bw = Math.min(w, 2 * reach + 1);
  const bh = Math.min(h, 2 * reach + 1);
  const { data, width } = p;
  if (x < 0 || y < 0 || x + w > width || y + h > p.height) {
    writeClipped(p, x, y, w, h, reach, bw, bh, box);
    return;
  }
  const wide = bw < w;
  const right = w - reach;
  // A straight row the same across (a cell on whole pixels has no soft edge there) is one fill.
  let straight = bh < h && wide;
  for (let i = 1; straight && i < bw; i++) straight = box[reach * bw + i] === box[reach * bw];
  const middle = box[Math.min(reach, bh - 1) * bw];
  for (let j = 0; j < h; j++) {
    const by = bh < h && j >= reach ? (j < h - reach ? reach : bh - (h - j)) : j;
    const at = (y + j) * width + x;
    if (straight && by === reach) {
      data.fill(middle, at, at + w);
      continue;
    }
    const from = by * bw;
    if (!wide) {
      for (let i = 0; i < w; i++) data[at + i] = box[from + i];
      continue;
    }
    for (let i = 0; i < reach; i++) data[at + i] = box[from + i];
    data.fill(box[from + reach], at + reach, at + right);
    const back = from + bw - w;
    for (let i = right; i < w; i++) data[at + i] = box[back + i];
  }
}

/** A cell reaching past the pixels' edge: pixel by pixel, what lies inside. */
function writeClipped(p: Pixels, x: number, y: number, w: number, h: number, reach: number, bw: number, bh: number,
  box: Uint32Array): void {
  for (let j = 0; j < h; j++) {
    if (y + j < 0 || y + j >= p.height) continue;
    const by = bh < h && j >= reach ? (j < h - reach ? reach : bh - (h - j)) : j;
    for (let i = 0; i < w; i++) {
      if (x + i < 0 || x + i >= p.width) continue;
      const bx = bw < w && i >= reach ? (i < w - reach ? reach : bw - (w - i)) : i;
      p.data[(y + j) * p.width + x + i] = box[by * bw + bx];
    }
  }
}

/** What a cover box is known by: its size and its corner's radius (in quarters), in device pixels. */
export const coverKey = (bw: number, bh: number, r: number): number => bw + bh * 4096 + Math.round(r * 4) * 4096 * 4096;

// Boxes side by side on one canvas, this wide, with a blank pixel between them.
const SHEET_WIDTH = 1024;

/**
 * Rasters the cover boxes not held yet: each box's rounded rectangle filled opaque on one canvas, through
 * `scale` as the picture draws it, and read back once. `sheet` gives a blank 2D context of a size; false when it
 * gives none.
 */
export function rasterCovers(held: Map<number, Uint8Array>, wanted: Iterable<[number, number, number]>, scale: number,
  sheet: (width: number, height: number) => CanvasRenderingContext2D | null): boolean {
  const missing: [number, number, number, number, number][] = [];
  const seen = new Set<number>();
  let x = 0;
  let y = 0;
  let shelf = 0;
  for (const [bw, bh, r] of wanted) {
    const key = coverKey(bw, bh, r);
    if (held.has(key) || seen.has(key)) continue;
    seen.add(key);
    if (x + bw + 1 > SHEET_WIDTH) {
      y += shelf + 1;
      x = 0;
      shelf = 0;
    }
    missing.push([x + 1, y + 1, bw, bh, r]);
    x += bw + 1;
    shelf = Math.max(shelf, bh);
  }
  if (missing.length === 0) return true;
  const height = y + shelf + 2;
  const ctx = sheet(SHEET_WIDTH + 1, height);
  if (!ctx) return false;
  ctx.setTransform(scale, 0, 0, scale, 0, 0);
  ctx.fillStyle = '#ffffff';
  for (const [bx, by, bw, bh, r] of missing) {
    ctx.beginPath();
    ctx.roundRect(bx / scale, by / scale, bw / scale, bh / scale, r / scale);
    ctx.fill();
  }
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  const pixels = ctx.getImageData(0, 0, SHEET_WIDTH + 1, height).data;
  for (const [bx, by, bw, bh, r] of missing) {
    const cover = new Uint8Array(bw * bh);
    for (let j = 0; j < bh; j++) for (let i = 0; i < bw; i++) cover[j * bw + i] = pixels[((by + j) * (SHEET_WIDTH + 1) + bx + i) * 4 + 3];
    held.set(coverKey(bw, bh, r), cover);
  }
  return true;
}
