// The canvas painters over a 6,000-row slice in the browser, as the map paints them: the whole picture, then
// the copy the hover keeps (which makes the canvas draw at once), for bench/paint.mjs.
import '@fontsource-variable/inter';
import { layout, type LayoutView } from '../../src/features/spacelens/layout';
import { sunburstPainter, treemapPainter, flamePainter, bubblesPainter, type PaintContext } from '../../src/features/spacelens/painters';
import { nodeColour, branchSlots } from '../../src/features/spacelens/colour';
import { applyGlassPalette, viewPalette } from '../../src/settings/vocabulary';
import { groundPicture, keepPicture } from '../../src/features/spacelens/picture';
import { keepWaitingPaths } from '../../src/features/spacelens/marks';
import { finishIdleWork } from '../../src/features/spacelens/idle';
import { REMAINDER_ID, parseSlice, sliceName, type ViewSlice } from '../../src/slice/reader';

// The page always applies the glass look (a transparent canvas); ?look=ink paints the opaque ink palette instead.
if (new URLSearchParams(location.search).get('look') !== 'ink') applyGlassPalette();

const PAINTERS = { treemap: treemapPainter, sunburst: sunburstPainter, flame: flamePainter, bubbles: bubblesPainter };

// Folders four levels deep, files of very different sizes, and a remainder row in every tenth folder.
function slice6000(): ViewSlice {
  const parents: number[] = [-1];
  const alloc: number[] = [0];
  const remainder: boolean[] = [false];
  let s = 7;
  const size = () => ((s = (s * 1103515245 + 12345) % 2 ** 31) % 5_000_000) + 1000;
  for (let f = 0; f < 40; f++) {
    const folder = parents.push(0) - 1;
    alloc.push(0); remainder.push(false);
    for (let g = 0; g < 10; g++) {
      const sub = parents.push(folder) - 1;
      alloc.push(0); remainder.push(false);
      for (let k = 0; k < 14 && parents.length < 6000; k++) {
        parents.push(sub);
        alloc.push(size());
        remainder.push(k === 13 && g % 3 === 0);
      }
    }
  }
  const n = parents.length;
  for (let i = n - 1; i > 0; i--) alloc[parents[i]] += alloc[i];
  const depth = new Uint8Array(n);
  for (let i = 1; i < n; i++) depth[i] = depth[parents[i]] + 1;
  const name = new TextEncoder().encode('Some file name.dat');
  return {
    count: n, rootIndex: 0, ids: Uint32Array.from({ length: n }, (_, i) => (remainder[i] ? REMAINDER_ID : i + 1)),
    parents: Int32Array.from(parents), alloc: Float64Array.from(alloc), files: new Uint32Array(n),
    mtime: new Uint32Array(n).fill(1_700_000_000), kind: Uint8Array.from(parents.map((_, i) => (alloc[i] && parents.includes(i) ? 1 : 0))),
    category: Uint8Array.from({ length: n }, (_, i) => i % 9), depth, flags: new Uint8Array(n),
    nameOffset: new Uint32Array(n), nameLength: new Uint16Array(n).fill(name.length), names: name,
  };
}

const copyKept = new URLSearchParams(location.search).get('copy') === 'kept';
// ?mode=turns paints each repaint in the other colour mode (by type, by age), so that none is drawn from the kept layer.
const modeTurns = new URLSearchParams(location.search).get('mode') === 'turns';
let keptCopy: HTMLCanvasElement | null = null;
// ?canvas=fresh paints each layout on a new canvas.
const canvasFresh = new URLSearchParams(location.search).get('canvas') === 'fresh';

let slice = slice6000();
let names: (row: number) => string = () => 'Some file name.dat';
let width = 1100;
let height = 620;
let hasChildren = new Uint8Array(0);
let slots = new Int32Array(0);
function facts() {
  hasChildren = new Uint8Array(slice.count);
  for (let i = 0; i < slice.count; i++) if (slice.parents[i] >= 0) hasChildren[slice.parents[i]] = 1;
  slots = branchSlots(slice.count, slice.parents, slice.alloc, slice.rootIndex);
}
facts();

/** Paints a real slice (the bytes of a view_slice answer, in base64) at the map's size from then on. */
function load(bytes: string, w: number, h: number): number {
  slice = parseSlice(Uint8Array.from(atob(bytes), (c) => c.charCodeAt(0)).buffer);
  const cache: string[] = [];
  names = (row) => (cache[row] ??= sliceName(slice, row));
  width = w;
  height = h;
  facts();
  return slice.count;
}

/** The paths the last run's first paint left to keep, and how long the idle work after it took. */
let lastKeep = { paths: 0, ms: 0 };
/** The last run's first paint: the painter's calls, and the copy that makes the canvas draw them. */
let firstSplit = { painting: 0, raster: 0 };

export function run(view: LayoutView, times: number, dpr: number): number[] {
  const laid = layout(view, { count: slice.count, rootIndex: slice.rootIndex, parents: slice.parents, alloc: slice.alloc },
    { width, height, rowHeight: view === 'flame' ? 56 : undefined } as never);
  let el = document.getElementById('map') as HTMLCanvasElement;
  if (canvasFresh) {
    // As a map mounted for a new view: a canvas of its own.
    const fresh = document.createElement('canvas');
    fresh.id = 'map';
    el.replaceWith(fresh);
    el = fresh;
  }
  // A new hover copy for each layout, as a map mounted for a new view makes; ?copy=kept keeps one.
  const off = copyKept ? (keptCopy ??= document.createElement('canvas')) : document.createElement('canvas');
  const palette = viewPalette();
  const out: number[] = [];
  for (let t = 0; t < times; t++) {
    const started = performance.now();
    const ctx = groundPicture(el, width, laid.height, dpr, palette)!;
    const pc: PaintContext = {
      ctx, layout: laid, slice, palette, selected: t % 50, dimmed: null, theme: 'ink', width, height: laid.height,
      fill: (row, tint) => nodeColour({ category: slice.category[row], kind: slice.kind[row], mtime: slice.mtime[row],
        depth: slice.depth[row], slot: slots[row], container: hasChildren[row] === 1 }, modeTurns && t % 2 ? 'age' : 'type', palette,
        1_700_000_000, tint),
      container: (row) => hasChildren[row] === 1, name: names,
    };
    PAINTERS[view as keyof typeof PAINTERS].paint(pc);
    const painted = performance.now();
    keepPicture(el, off);
    out.push(performance.now() - started);
    if (t === 0) firstSplit = { painting: painted - started, raster: performance.now() - painted };
    if (t === 0) {
      // The map makes the first paint's shapes into kept paths in idle time; here at once, timed on its own.
      // So is the layer of the treemap's and the bubbles' marks.
      const at = performance.now();
      const paths = keepWaitingPaths();
      finishIdleWork();
      lastKeep = { paths, ms: performance.now() - at };
    }
  }
  return out;
}
/** What a treemap of the slice holds: cells of at least 1 px, remainder rows among them, and their kinds. */
function stats(): Record<string, number> {
  const laid = layout('treemap', { count: slice.count, rootIndex: slice.rootIndex, parents: slice.parents, alloc: slice.alloc },
    { width, height } as never);
  const out: Record<string, number> = { rows: slice.count, cells: 0, remainders: 0, remainderArea: 0, containers: 0 };
  for (const row of laid.order) {
    const w = laid.data[row * 4 + 2] - laid.data[row * 4];
    const h = laid.data[row * 4 + 3] - laid.data[row * 4 + 1];
    if (w < 1 || h < 1) continue;
    out.cells++;
    if (hasChildren[row]) out.containers++;
    out[`kind ${slice.kind[row]}`] = (out[`kind ${slice.kind[row]}`] ?? 0) + 1;
    if (slice.ids[row] === REMAINDER_ID) {
      out.remainders++;
      out.remainderArea += w * h;
    }
  }
  return out;
}

Object.assign(window, { __paint: run, __load: load, __stats: stats, __lastKeep: () => lastKeep, __firstSplit: () => firstSplit });
