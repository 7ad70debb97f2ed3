// The canvas painters over a 6,000-row slice in the browser, as the map paints them: the whole picture, then
// the copy the hover keeps (which makes the canvas draw at once), for bench/paint.mjs.
import '@fontsource-variable/inter';
import { layout, type LayoutView } from '../../src/features/spacelens/layout';
import { sunburstPainter, treemapPainter, flamePainter, bubblesPainter, type PaintContext } from '../../src/features/spacelens/painters';
import { nodeColour, branchSlots } from '../../src/features/spacelens/colour';
import { viewPalette } from '../../src/settings/vocabulary';
import { REMAINDER_ID, type ViewSlice } from '../../src/slice/reader';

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

const slice = slice6000();
const hasChildren = new Uint8Array(slice.count);
for (let i = 1; i < slice.count; i++) hasChildren[slice.parents[i]] = 1;
const slots = branchSlots(slice.count, slice.parents, slice.alloc, 0);

export function run(view: LayoutView, times: number, dpr: number): number[] {
  const width = 1100;
  const height = 620;
  const laid = layout(view, { count: slice.count, rootIndex: 0, parents: slice.parents, alloc: slice.alloc }, { width, height, rowHeight: 28 } as never);
  const el = document.getElementById('map') as HTMLCanvasElement;
  const off = document.createElement('canvas');
  const palette = viewPalette();
  const out: number[] = [];
  for (let t = 0; t < times; t++) {
    const started = performance.now();
    el.width = width * dpr;
    el.height = laid.height * dpr;
    const ctx = el.getContext('2d')!;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.fillStyle = palette.surface.canvas;
    ctx.fillRect(0, 0, el.width, el.height);
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    const pc: PaintContext = {
      ctx, layout: laid, slice, palette, selected: t % 50, dimmed: null, theme: 'ink', width, height: laid.height,
      fill: (row, tint) => nodeColour({ category: slice.category[row], kind: slice.kind[row], mtime: slice.mtime[row],
        depth: slice.depth[row], slot: slots[row], container: hasChildren[row] === 1 }, 'type', palette, 1_700_000_000, tint),
      container: (row) => hasChildren[row] === 1, name: () => 'Some file name.dat',
    };
    PAINTERS[view as keyof typeof PAINTERS].paint(pc);
    off.width = el.width;
    off.height = el.height;
    off.getContext('2d')!.drawImage(el, 0, 0);
    out.push(performance.now() - started);
  }
  return out;
}
(window as unknown as { __paint: typeof run }).__paint = run;
