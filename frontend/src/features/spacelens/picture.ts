// The canvas a map's picture is painted on, and the copy of it that hover redraws start from.
import type { Palette } from '../../settings';
import { isTransparent } from './colour';

/**
 * Gives a canvas a backing store of this size. Setting either side throws the store away and makes a new one,
 * even to the size it has, so a side is set only when it changes.
 */
function sizeBacking(canvas: HTMLCanvasElement, width: number, height: number): void {
  if (canvas.width !== width) canvas.width = width;
  if (canvas.height !== height) canvas.height = height;
}

/**
 * Readies the canvas for a picture of width × height CSS pixels at `dpr` device pixels each: a backing store of
 * floor(side × dpr), the CSS size, the ground (cleared under a transparent canvas colour, else filled with it),
 * and drawing scaled by dpr. Null when the canvas gives no context.
 */
export function groundPicture(el: HTMLCanvasElement, width: number, height: number, dpr: number,
  palette: Palette): CanvasRenderingContext2D | null {
  sizeBacking(el, Math.floor(width * dpr), Math.floor(height * dpr));
  el.style.width = `${width}px`;
  el.style.height = `${height}px`;
  const ctx = el.getContext('2d');
  if (!ctx) return null;
  // A store kept from the last picture keeps its context's state too: the ground is laid with the plain one.
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.globalAlpha = 1;
  ctx.globalCompositeOperation = 'source-over';
  layGround(ctx, palette, 0, 0, el.width, el.height);
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  return ctx;
}

/**
 * Lays the ground over a box of device pixels: cleared under a transparent canvas colour, else filled with it. The
 * context must hold the plain transform, full alpha and source-over.
 */
export function layGround(ctx: CanvasRenderingContext2D, palette: Palette, x: number, y: number, w: number, h: number): void {
  if (isTransparent(palette.surface.canvas)) ctx.clearRect(x, y, w, h);
  else {
    ctx.fillStyle = palette.surface.canvas;
    ctx.fillRect(x, y, w, h);
  }
}

/** Copies the finished picture into `keep`, of the same backing size, which hover redraws put back. */
export function keepPicture(el: HTMLCanvasElement, keep: HTMLCanvasElement): void {
  sizeBacking(keep, el.width, el.height);
  const ctx = keep.getContext('2d');
  if (!ctx) return;
  ctx.clearRect(0, 0, keep.width, keep.height);
  ctx.drawImage(el, 0, 0);
}

// The canvases of maps no longer shown, each kind apart. A map mounted for a new view takes the last one's: a
// canvas new to the page costs a first paint about as much again as its drawing (its store made and cleared anew).
export type MapCanvas = 'picture' | 'copy';
const spare: Record<MapCanvas, HTMLCanvasElement[]> = { picture: [], copy: [] };

/** A canvas for a map's picture or its hover copy: one a map gave back, else a new one. */
export function takeCanvas(kind: MapCanvas): HTMLCanvasElement {
  return spare[kind].pop() ?? document.createElement('canvas');
}

/** Gives back a map's canvas when the map goes; the next map grounds or clears it before it draws. */
export function giveBackCanvas(kind: MapCanvas, canvas: HTMLCanvasElement | null): void {
  if (canvas && !spare[kind].includes(canvas)) spare[kind].push(canvas);
}
