import { afterEach, describe, expect, it, vi } from 'vitest';
import { encodeSlice, type SliceRow } from '../../mock/slice_writer';
import { GLASS_PALETTE } from '../../settings/vocabulary';
import { REMAINDER_ID, parseSlice, sliceName, type ViewSlice } from '../../slice/reader';
import { layout, ROW_HEIGHT } from './layout';
import { canvasMarks, keepWaitingPaths, type Marks, type Outline } from './marks';
import { finishIdleWork } from './idle';
import { NODE_MARKS, bubbleLabel, bubblesPainter, flamePainter, paintAll, sunburstPainter, treemapPainter, type PaintContext } from './painters';

// A whole picture keeps the drawing state across nodes and sets only the styles that change; it must come out as
// the nodes drawn one by one, each with its state saved and every style set. The fake canvas records every fill,
// stroke and text with its style; at sample points, the fills covering the point and the texts anchored there
// must come in the same order with the same styles both ways.

type Op = [string, ...number[]];
interface Region {
  /** Signed distance to the outline: negative inside. */
  at(x: number, y: number): number;
}

function roundedBox(x: number, y: number, w: number, h: number, r: number): Region {
  if (w < 0) [x, w] = [x + w, -w];
  if (h < 0) [y, h] = [y + h, -h];
  return {
    at(px, py) {
      const qx = Math.abs(px - (x + w / 2)) - (w / 2 - r);
      const qy = Math.abs(py - (y + h / 2)) - (h / 2 - r);
      return Math.hypot(Math.max(qx, 0), Math.max(qy, 0)) + Math.min(Math.max(qx, qy), 0) - r;
    },
  };
}

const disc = (cx: number, cy: number, r: number): Region => ({ at: (x, y) => Math.hypot(x - cx, y - cy) - r });

function ringSegment(cx: number, cy: number, inner: number, outer: number, a0: number, a1: number): Region {
  const TAU = Math.PI * 2;
  return {
    at(x, y) {
      const d = Math.hypot(x - cx, y - cy);
      const t = (((Math.atan2(y - cy, x - cx) - a0) % TAU) + TAU) % TAU;
      const span = a1 - a0;
      const across = t <= span ? -Math.min(t, span - t) * d : Math.min(t - span, TAU - t) * d;
      return Math.max(inner - d, d - outer, across);
    },
  };
}

function regionsOf(ops: Op[]): Region[] {
  const out: Region[] = [];
  for (let i = 0; i < ops.length; i++) {
    const [kind, ...a] = ops[i];
    if (kind === 'roundRect') out.push(roundedBox(a[0], a[1], a[2], a[3], a[4]));
    else if (kind === 'arc' && ops[i + 1]?.[0] === 'arc') {
      out.push(ringSegment(a[0], a[1], ops[i + 1][3] as number, a[2], a[3], a[4]));
      i++;
    } else if (kind === 'arc') out.push(disc(a[0], a[1], a[2]));
  }
  return out;
}

interface Drawn {
  kind: 'fill' | 'stroke' | 'text' | 'clear';
  style: string;
  regions: Region[];
  point?: [number, number];
  /** Seen only within this box: x, y, width, height (a copy of a part of another canvas, or what a clear wipes). */
  box?: number[];
}

const meet = ([x, y, w, h]: number[], [u, v, p, q]: number[]) => {
  const left = Math.max(x, u);
  const top = Math.max(y, v);
  return [left, top, Math.max(0, Math.min(x + w, u + p) - left), Math.max(0, Math.min(y + h, v + q) - top)];
};

const inBox = (box: number[] | undefined, x: number, y: number) =>
  !box || (x >= box[0] && x < box[0] + box[2] && y >= box[1] && y < box[1] + box[3]);

const STATE = ['globalAlpha', 'fillStyle', 'strokeStyle', 'lineWidth', 'font', 'textAlign', 'textBaseline', 'clipped', 'tx', 'ty', 'angle'] as const;
const LINES_ONLY = (ops: Op[]) => ops.every(([kind]) => kind === 'moveTo' || kind === 'lineTo');

// A path traced once and drawn as it is: it records its ops as the context's own path does.
class FakePath {
  static made = 0;
  ops: Op[] = [];
  constructor() { FakePath.made++; }
  roundRect(...a: number[]) { this.ops.push(['roundRect', ...a]); }
  moveTo(x: number, y: number) { this.ops.push(['moveTo', x, y]); }
  lineTo(x: number, y: number) { this.ops.push(['lineTo', x, y]); }
  arc(x: number, y: number, r: number, a0: number, a1: number, ccw?: boolean) { this.ops.push(['arc', x, y, r, a0, a1, ccw ? 1 : 0]); }
  closePath() { this.ops.push(['closePath']); }
}

const keepingPaths = () => vi.stubGlobal('Path2D', FakePath);
afterEach(() => {
  keepWaitingPaths();
  finishIdleWork();
  vi.unstubAllGlobals();
});

class FakeContext {
  globalAlpha = 1;
  fillStyle = '';
  strokeStyle = '';
  lineWidth = 1;
  font = '10px sans-serif';
  textAlign = 'start';
  textBaseline = 'alphabetic';
  clipped: Region[] = [];
  tx = 0;
  ty = 0;
  angle = 0;
  drawn: Drawn[] = [];
  saves = 0;
  private path: Op[] = [];
  private saved: Record<string, unknown>[] = [];
  save() {
    this.saves++;
    this.saved.push(Object.fromEntries(STATE.map((k) => [k, this[k]])));
  }
  restore() { Object.assign(this, this.saved.pop()); }
  beginPath() { this.path = []; }
  roundRect(...a: number[]) { this.path.push(['roundRect', ...a]); }
  moveTo(x: number, y: number) { this.path.push(['moveTo', x, y]); }
  lineTo(x: number, y: number) { this.path.push(['lineTo', x, y]); }
  arc(x: number, y: number, r: number, a0: number, a1: number, ccw?: boolean) { this.path.push(['arc', x, y, r, a0, a1, ccw ? 1 : 0]); }
  closePath() { this.path.push(['closePath']); }
  ops = 0;
  fill(kept?: FakePath) {
    const path = kept?.ops ?? this.path;
    this.ops++;
    this.drawn.push({ kind: 'fill', style: `${this.fillStyle}@${this.globalAlpha}`, regions: regionsOf(path) });
  }
  stroke(kept?: FakePath) {
    const path = kept?.ops ?? this.path;
    this.ops++;
    // Lines alone are the remainder's hatching: they cover its clip.
    if (LINES_ONLY(path)) this.hatches++;
    if (LINES_ONLY(path)) this.drawn.push({ kind: 'fill', style: `hatch ${this.strokeStyle}@${this.globalAlpha}`, regions: this.clipped });
    else this.drawn.push({ kind: 'stroke', style: `${this.strokeStyle}@${this.globalAlpha}/${this.lineWidth}`, regions: regionsOf(path) });
  }
  clip(kept?: FakePath) { this.clipped = regionsOf(kept?.ops ?? this.path); }
  fillRect() { throw new Error('a whole picture fills no bare rectangles'); }
  canvas = { width: 480, height: 320 };
  matrix = [1, 0, 0, 1, 0, 0];
  getTransform() {
    const [a, b, c, d, e, f] = this.matrix;
    return { a, b, c, d, e, f };
  }
  setTransform(...m: number[]) { this.matrix = m; }
  reads = 0;
  getImageData() { this.reads++; }
  images = 0;
  /** Hatchings stroked on this canvas itself. */
  hatches = 0;
  // A layer put over the picture: what it holds within the box copied comes out as drawn here, in its place.
  /** Where the first image put over the picture (the kept layer) ends. */
  layerEnd = -1;
  drawImage(layer: FakeLayerCanvas, ...at: number[]) {
    this.images++;
    const box = at.length === 8 ? at.slice(4) : undefined;
    for (const d of layer.ctx.drawn) {
      if (d.kind === 'text' && !inBox(box, d.point![0], d.point![1])) continue;
      this.drawn.push({ ...d, box: d.box && box ? meet(d.box, box) : box ?? d.box });
    }
    if (this.images === 1) this.layerEnd = this.drawn.length - 1;
  }
  clearRect(x: number, y: number, w: number, h: number) {
    const box = [x, y, w, h];
    if (x <= 0 && y <= 0 && x + w >= this.canvas.width && y + h >= this.canvas.height) {
      this.drawn = [];
      return;
    }
    this.drawn = this.drawn.filter((d) => d.kind !== 'text' || !inBox(box, d.point![0], d.point![1]));
    this.drawn.push({ kind: 'clear', style: '', regions: [], box });
  }
  translate(x: number, y: number) { this.tx += x; this.ty += y; }
  rotate(a: number) { this.angle += a; }
  measureText(text: string) { return { width: text.length * 7 }; }
  fillText(text: string, x: number, y: number) {
    this.drawn.push({
      kind: 'text', regions: [], point: [x + this.tx, y + this.ty],
      style: `${text}|${this.font}|${this.fillStyle}@${this.globalAlpha}|${this.textAlign}|${this.textBaseline}|${this.angle.toFixed(4)}`,
    });
  }
}

// A canvas the hatching is kept on.
class FakeLayerCanvas {
  static made = 0;
  static last: FakeLayerCanvas | null = null;
  ctx = new FakeContext();
  constructor(public width: number, public height: number) {
    FakeLayerCanvas.made++;
    FakeLayerCanvas.last = this;
    this.ctx.canvas = this;
  }
  getContext() { return this.ctx; }
}

// A seeded tree of about a thousand rows: folders four levels deep with files of very different sizes, and the remainder row.
function rows(remainderAlloc = 4e8): SliceRow[] {
  let s = 7;
  const next = () => ((s = (1664525 * s + 1013904223) % 2 ** 32) / 2 ** 32);
  const out: SliceRow[] = [];
  const add = (parent: number, depth: number, kind: number, name: string) => {
    out.push({ id: out.length + 1, parent, alloc: Math.floor(10 ** (3 + next() * 6)), files: 1, mtime: 1_700_000_000,
      kind, category: Math.floor(next() * 9), depth, flags: 0, name });
    return out.length - 1;
  };
  add(-1, 0, 1, 'home');
  const grow = (parent: number, depth: number) => {
    const n = 4 + Math.floor(next() * 9);
    for (let i = 0; i < n; i++) {
      const folder = depth < 4 && next() < 0.5;
      const row = add(parent, depth, folder ? 1 : 0, `${folder ? 'Folder' : 'file'} ${depth}.${i} with a long name`);
      if (folder) grow(row, depth + 1);
    }
  };
  grow(0, 1);
  out.push({ ...out[1], id: REMAINDER_ID, parent: 0, alloc: remainderAlloc, kind: 4, depth: 1, name: 'Smaller items' });
  // Parents must come before children: the writer takes rows as given, so put them breadth first.
  const order = out.map((_, i) => i).sort((a, b) => out[a].depth - out[b].depth || a - b);
  const at = new Map(order.map((old, i) => [old, i]));
  return order.map((old) => ({ ...out[old], parent: out[old].parent < 0 ? -1 : at.get(out[old].parent)! }));
}

function context(view: keyof typeof NODE_MARKS, ctx: FakeContext, remainderAlloc?: number): PaintContext {
  const slice: ViewSlice = parseSlice(encodeSlice(rows(remainderAlloc)).buffer as ArrayBuffer);
  const width = 480;
  const height = 320;
  const result = layout(view, slice, { width, height, rowHeight: view === 'flame' ? ROW_HEIGHT : undefined });
  const parents = new Set(Array.from(slice.parents));
  const dimmed = new Uint8Array(slice.count).map((_, i) => (i % 5 === 3 ? 1 : 0));
  const selected = Array.from({ length: slice.count }, (_, i) => i).find((i) => i > 0 && parents.has(i)) ?? -1;
  return {
    ctx: ctx as unknown as CanvasRenderingContext2D, layout: result, slice, palette: GLASS_PALETTE,
    fill: (row, tint) => `c${slice.category[row]}${tint ? 't' : ''}`, container: (row) => parents.has(row),
    name: (row) => sliceName(slice, row), selected, dimmed, theme: 'ink', width, height: result.height,
  };
}

const EDGE = 2.5;

/** What is drawn at a point, bottom first; null on or near an edge of anything drawn. */
function stackAt(drawn: Drawn[], x: number, y: number): string[] | null {
  const out: string[] = [];
  for (const d of drawn) {
    if (!inBox(d.box, x, y)) continue;
    if (d.kind === 'clear') {
      out.length = 0;
      continue;
    }
    if (d.kind === 'text') {
      if (d.point && Math.abs(d.point[0] - x) < 1e-6 && Math.abs(d.point[1] - y) < 1e-6) out.push(`text ${d.style}`);
      continue;
    }
    let inside = false;
    for (const r of d.regions) {
      const v = r.at(x, y);
      if (Math.abs(v) < EDGE) return null;
      if (v < 0) inside = true;
    }
    if (inside && d.kind === 'fill') out.push(`fill ${d.style}`);
  }
  return out;
}

// Node by node, shapes are traced on the context's own path (the picture is drawn with no Path2D there).
function traceFresh(ctx: CanvasRenderingContext2D, shape: Outline) {
  if (typeof shape !== 'function') throw new Error('a node drawn on its own traces its shapes');
  shape(ctx);
}

// Every style set every time, as a node drawn on its own would.
function plainMarks(ctx: CanvasRenderingContext2D): Marks {
  return {
    fill(colour, alpha, shape) {
      Object.assign(ctx, { globalAlpha: alpha, fillStyle: colour });
      ctx.beginPath();
      traceFresh(ctx, shape);
      ctx.fill();
    },
    stroke(colour, alpha, width, shape) {
      Object.assign(ctx, { globalAlpha: alpha, strokeStyle: colour, lineWidth: width });
      ctx.beginPath();
      traceFresh(ctx, shape);
      ctx.stroke();
    },
    strokeWithin(colour, alpha, width, clip, shape) {
      ctx.save();
      ctx.beginPath();
      traceFresh(ctx, clip);
      ctx.clip();
      Object.assign(ctx, { globalAlpha: alpha, strokeStyle: colour, lineWidth: width });
      ctx.beginPath();
      traceFresh(ctx, shape);
      ctx.stroke();
      ctx.restore();
    },
    text(m) {
      if (m.text === null) return;
      ctx.save();
      Object.assign(ctx, { globalAlpha: m.alpha, font: m.font, fillStyle: m.colour, textAlign: m.align, textBaseline: m.baseline });
      ctx.translate(m.x, m.y);
      ctx.rotate(m.angle ?? 0);
      ctx.fillText(m.text, 0, 0);
      ctx.restore();
    },
    draw(paint) {
      ctx.save();
      paint(ctx);
      ctx.restore();
    },
    measurer: (font) => ({ font, measureText: (text) => ((ctx.font = font), ctx.measureText(text)) }),
  };
}

describe('a whole picture drawn without saving the state per node', () => {
  // Bubbles label their circles in a pass of their own, after every node.
  // Kept: the whole picture's shapes are paths traced once and drawn as they are.
  it.each([['treemap', false, true], ['flame', false, true], ['sunburst', false, true], ['bubbles', false, false],
    ['treemap', true, true], ['flame', true, true], ['sunburst', true, true], ['bubbles', true, false]] as const)(
    '%s (kept paths: %s): the same marks over the same points as node by node', (view, kept, labelled) => {
    const one = new FakeContext();
    const pcOne = context(view, one);
    const skip = view === 'sunburst' ? pcOne.layout.order[0] : -1;
    for (const row of pcOne.layout.order) {
      if (row === skip) continue;
      one.save();
      NODE_MARKS[view](pcOne, plainMarks(pcOne.ctx), row, false);
      one.restore();
    }
    const whole = new FakeContext();
    const pc = context(view, whole);
    if (kept) {
      // A first paint of the layout leaves its shapes to be kept; this picture is drawn from the kept paths.
      keepingPaths();
      paintAll({ ...pc, ctx: new FakeContext() as unknown as CanvasRenderingContext2D }, NODE_MARKS[view], skip);
      FakePath.made = 0;
      keepWaitingPaths();
      if (view !== 'bubbles' && view !== 'flame') expect(FakePath.made).toBeGreaterThan(300);
    }
    paintAll(pc, NODE_MARKS[view], skip);

    expectSamePicture(one, whole, pc, labelled);
    // The state is saved only around the marks that clip or turn.
    expect(whole.saves).toBeLessThan(one.saves / 4);
    }, 30_000);
});

/** Node by node (`one`) and whole (`whole`): the same texts, and the same marks over the same points. */
function expectSamePicture(one: FakeContext, whole: FakeContext, pc: PaintContext, labelled: boolean) {
  const texts = (c: FakeContext) => c.drawn.filter((d) => d.kind === 'text').map((d) => `${d.style} ${d.point}`).sort();
  expect(texts(whole)).toEqual(texts(one));
  if (labelled) expect(texts(one).length).toBeGreaterThan(3);

  const points: [number, number][] = one.drawn.filter((d) => d.point).map((d) => d.point!);
  for (let y = 1; y < pc.height; y += 6) for (let x = 1; x < pc.width; x += 6) points.push([x, y]);
  let compared = 0;
  for (const [x, y] of points) {
    const expected = stackAt(one.drawn, x, y);
    if (expected === null) continue;
    compared++;
    expect(stackAt(whole.drawn, x, y), `at ${x}, ${y}`).toEqual(expected);
  }
  expect(compared).toBeGreaterThan(points.length / 4);
}

const PAINTERS = { treemap: treemapPainter, flame: flamePainter, sunburst: sunburstPainter, bubbles: bubblesPainter } as const;

describe('paths kept for a layout', () => {
  const picture = (c: FakeContext) => c.drawn.map((d) => `${d.kind} ${d.style}`);

  it.each(['treemap', 'sunburst'] as const)('%s: kept after the first paint, then drawn as they are', (view) => {
    keepingPaths();
    FakePath.made = 0;
    const first = new FakeContext();
    const pc = context(view, first);
    const on = (ctx: FakeContext) => ({ ...pc, ctx: ctx as unknown as CanvasRenderingContext2D });
    // The first paint makes no path: it traces every shape, as a paint without kept paths does.
    PAINTERS[view].paint(pc);
    expect(FakePath.made).toBe(0);
    const made = keepWaitingPaths();
    expect(made).toBeGreaterThan(300);
    expect(FakePath.made).toBe(made);
    expect(keepWaitingPaths()).toBe(0);

    // A repaint makes no path and draws the same picture.
    const again = new FakeContext();
    PAINTERS[view].paint(on(again));
    expect(FakePath.made).toBe(made);
    expect(keepWaitingPaths()).toBe(0);
    expect(picture(again)).toEqual(picture(first));

    // A hover draws its node from the same paths.
    PAINTERS[view].hover(on(again), pc.layout.order[pc.layout.order.length - 1]);
    expect(keepWaitingPaths()).toBe(0);

    // The same layout at another size is kept anew: a path holds the picture's coordinates.
    PAINTERS[view].paint({ ...on(new FakeContext()), width: pc.width + 10 });
    expect(keepWaitingPaths()).toBe(made);
  });

  it('only the latest picture\'s shapes wait to be kept', () => {
    keepingPaths();
    const pc = context('treemap', new FakeContext());
    treemapPainter.paint(pc);
    const other = context('sunburst', new FakeContext());
    sunburstPainter.paint(other);
    FakePath.made = 0;
    keepWaitingPaths();
    // The treemap's shapes were dropped: its repaint traces them again and leaves them waiting.
    const again = new FakeContext();
    treemapPainter.paint({ ...pc, ctx: again as unknown as CanvasRenderingContext2D });
    expect(keepWaitingPaths()).toBeGreaterThan(300);
    const drawn = new FakeContext();
    sunburstPainter.paint({ ...other, ctx: drawn as unknown as CanvasRenderingContext2D });
    // The sunburst's paths were all kept: its repaint leaves nothing waiting.
    expect(keepWaitingPaths()).toBe(0);
  });
});

describe('marks that leave every pixel as it was', () => {
  it.each([
    ['a transparent fill', (m: Marks) => m.fill('transparent', 1, (p) => p.roundRect(0, 0, 5, 5, 1)), 0],
    ['a fill at alpha 0', (m: Marks) => m.fill('#fff', 0, (p) => p.roundRect(0, 0, 5, 5, 1)), 0],
    ['a transparent stroke', (m: Marks) => m.stroke('transparent', 1, 1, (p) => p.roundRect(0, 0, 5, 5, 1)), 0],
    ['a stroke at alpha 0', (m: Marks) => m.stroke('#fff', 0, 1, (p) => p.roundRect(0, 0, 5, 5, 1)), 0],
    ['a nearly transparent fill', (m: Marks) => m.fill('rgba(255, 255, 255, 0.01)', 1, (p) => p.roundRect(0, 0, 5, 5, 1)), 1],
    ['a faint stroke', (m: Marks) => m.stroke('#fff', 0.01, 1, (p) => p.roundRect(0, 0, 5, 5, 1)), 1],
  ] as const)('%s', (_, draw, ops) => {
    const ctx = new FakeContext();
    const m = canvasMarks(ctx as unknown as CanvasRenderingContext2D);
    m.fill('#111', 0.5, (p) => p.roundRect(0, 0, 5, 5, 1));
    m.stroke('#222', 0.5, 2, (p) => p.roundRect(0, 0, 5, 5, 1));
    draw(m);
    expect(ctx.ops - 2).toBe(ops);
    // What was skipped set no style: the next marks still find the context as they left it.
    m.fill('#111', 0.5, (p) => p.roundRect(0, 0, 5, 5, 1));
    m.stroke('#222', 0.5, 2, (p) => p.roundRect(0, 0, 5, 5, 1));
    expect(ctx.drawn.slice(-2).map((d) => d.style)).toEqual(['#111@0.5', '#222@0.5/2']);
  });
});

describe('a stroke seen only inside a clip', () => {
  it('is clipped, leaves no clip behind, and keeps its styles held for the next marks', () => {
    const ctx = new FakeContext();
    const m = canvasMarks(ctx as unknown as CanvasRenderingContext2D);
    m.fill('#111', 1, (p) => p.roundRect(0, 0, 50, 50, 0));
    const lines = (p: CanvasPath) => { p.moveTo(0, 20); p.lineTo(20, 0); };
    m.strokeWithin('#abc', 0.3, 1, (p) => p.roundRect(0, 0, 20, 20, 2), lines);
    expect(ctx.clipped).toEqual([]);
    expect(ctx.drawn[1]).toMatchObject({ kind: 'fill', style: 'hatch #abc@0.3' });
    expect(ctx.drawn[1].regions[0].at(10, 10)).toBeLessThan(0);
    // The same styles again: held, so not set again, and the context must really hold them.
    m.stroke('#abc', 0.3, 1, (p) => p.roundRect(30, 30, 10, 10, 2));
    expect(ctx.drawn[2].style).toBe('#abc@0.3/1');
    m.strokeWithin('transparent', 1, 1, (p) => p.roundRect(0, 0, 20, 20, 2), lines);
    expect(ctx.drawn).toHaveLength(3);
  });
});

describe('the marks kept as a layer', () => {
  const hatched = (c: FakeContext) => c.hatches;
  const remainder = (pc: PaintContext) => pc.layout.order.find((row) => pc.slice.ids[row] === REMAINDER_ID)!;
  const on = (pc: PaintContext, ctx: FakeContext) => ({ ...pc, ctx: ctx as unknown as CanvasRenderingContext2D });
  const plainFile = (pc: PaintContext) => pc.layout.order.find((row) => {
    const at = row * 4;
    return !pc.container(row) && pc.layout.data[at + 2] - pc.layout.data[at] > 8 && pc.layout.data[at + 3] - pc.layout.data[at + 1] > 8
      && pc.layout.data[at + 2] - pc.layout.data[at] < 90;
  })!;
  const aFile = (pc: PaintContext) => pc.layout.order.find((row) => !pc.container(row) && pc.layout.data[row * 4 + 2] > 4)!;

  // The layered repaint must come out as the first paint, which draws every node in its turn; so must its
  // selection's outline, whether the selected row is a folder (drawn before its children) or a file of the layer.
  it.each<[string, 'treemap' | 'bubbles' | 'sunburst', (pc: PaintContext) => number, boolean]>([
    ['treemap, a folder selected', 'treemap', (pc) => pc.selected, false],
    ['sunburst, a folder selected', 'sunburst', (pc) => pc.selected, true],
    ['sunburst, a file selected', 'sunburst', aFile, true],
    ['treemap, a plain file selected', 'treemap', plainFile, true],
    ['bubbles, a folder selected', 'bubbles', (pc) => pc.selected, true],
    ['bubbles, a file selected', 'bubbles', aFile, true],
  ])('%s: a repaint puts the kept layer over the picture, the same marks over the same points', (_, view, selected, over) => {
    vi.stubGlobal('OffscreenCanvas', FakeLayerCanvas);
    const base = context(view, new FakeContext());
    const pc = { ...base, selected: selected(base) };
    const first = new FakeContext();
    PAINTERS[view].paint(on(pc, first));
    // The first paint draws every mark itself; the layer is made after it.
    expect(first.images).toBe(0);
    if (view === 'treemap') expect(hatched(first)).toBe(1);
    FakeLayerCanvas.made = 0;
    finishIdleWork();
    // The treemap keeps its hatching on a layer of its own, which no colour mode changes, put onto its cells' layer.
    expect(FakeLayerCanvas.made).toBe(view === 'treemap' ? 2 : 1);

    const whole = new FakeContext();
    PAINTERS[view].paint(on(pc, whole));
    // The sunburst and the bubbles copy the box around their selection from a canvas it was drawn again on.
    expect([whole.images, hatched(whole)]).toEqual([view === 'treemap' ? 1 : 2, 0]);
    // The layer brings most of the shapes: the picture itself draws far fewer.
    expect(whole.ops).toBeLessThan(first.ops / 2);
    expectSamePicture(first, whole, pc, true);
    // The same strokes; a box drawn again draws its strokes twice, the copy over the layer's.
    const strokes = (c: FakeContext) => c.drawn.filter((d) => d.kind === 'stroke').map((d) => d.style).sort();
    if (view === 'treemap') expect(strokes(whole)).toEqual(strokes(first));
    else expect([...new Set(strokes(whole))]).toEqual([...new Set(strokes(first))]);
    // The selection's outline goes over the layer where the layer brings the marks under it; a folder's, in the
    // treemap, under its children's cells.
    const outline = whole.drawn.findIndex((d) => d.kind === 'stroke' && d.style === `${pc.palette.strokeSelected}@1/2`);
    expect(outline).toBeGreaterThanOrEqual(0);
    expect(outline > whole.layerEnd).toBe(over);

    if (view !== 'treemap') return;
    // A hover over the remainder draws its lines itself, over the kept picture.
    const hover = new FakeContext();
    treemapPainter.hover(on(pc, hover), remainder(pc));
    expect([hover.images, hatched(hover)]).toEqual([0, 1]);
  });

  type Change = (pc: PaintContext, ctx: FakeContext) => PaintContext;
  // Whether a repaint after a change uses the kept layers (the cells' with the hatching's on it), only the cells'
  // (its lines drawn over it), or none and draws it all. [layers put, hatchings drawn]
  const BOTH: [number, number] = [1, 0];
  const CELLS: [number, number] = [1, 1];
  const NONE: [number, number] = [0, 1];
  it.each<[string, Change, [number, number]]>([
    ['another selection', (pc) => ({ ...pc, selected: pc.layout.order[3] }), BOTH],
    ['a filter that dims folders only', (pc) => ({ ...pc, dimmed: pc.dimmed!.map((d, i) => (pc.container(i) ? 1 - d : d)) }), BOTH],
    ['another colour mode', (pc) => ({ ...pc, fill: (row) => `mode ${row % 4}` }), NONE],
    ['one file in another colour', (pc) => ({ ...pc, fill: (row, tint) => (row === plainFile(pc) ? 'other' : pc.fill(row, tint)) }), NONE],
    ['a file dimmed', (pc) => ({ ...pc, dimmed: pc.dimmed!.map((d, i) => (i === plainFile(pc) ? 1 - d : d)) }), NONE],
    ['a new layout of the same slice', (pc) => ({ ...pc, layout: layout('treemap', pc.slice, { width: pc.width, height: pc.height }) }), NONE],
    ['another backing size', (pc, ctx) => ((ctx.canvas = { width: 481, height: 320 }), pc), NONE],
    ['another pixel ratio', (pc, ctx) => ((ctx.canvas = { width: 960, height: 640 }), ctx.setTransform(2, 0, 0, 2, 0, 0), pc), NONE],
    ['another line colour', (pc) => ({ ...pc, palette: { ...pc.palette, text: { ...pc.palette.text, meta: '#123456' } } }), CELLS],
    ['the remainder dimmed', (pc) => ({ ...pc, dimmed: pc.dimmed!.map((d, i) => (i === remainder(pc) ? 1 : d)) }), NONE],
  ])('treemap, %s: the kept layers used and the hatchings drawn (%s)', (_, change, used) => {
    vi.stubGlobal('OffscreenCanvas', FakeLayerCanvas);
    const pc = context('treemap', new FakeContext());
    pc.dimmed![remainder(pc)] = 0;
    pc.dimmed![plainFile(pc)] = 0;
    treemapPainter.paint(pc);
    finishIdleWork();
    const ctx = new FakeContext();
    const changed = change(on(pc, ctx), ctx);
    treemapPainter.paint(changed);
    expect([ctx.images, hatched(ctx)]).toEqual(used);
    if (used === BOTH) return;
    // A layer is made for the new picture, and only the latest picture keeps one.
    finishIdleWork();
    const again = new FakeContext();
    again.canvas = ctx.canvas;
    again.matrix = ctx.matrix;
    treemapPainter.paint(on(changed, again));
    expect(again.images).toBe(1);
    // The earlier picture's cells' layer, if it is the same, holds the new lines now: it is not used.
    const before = new FakeContext();
    treemapPainter.paint(on(pc, before));
    expect(before.images).toBe(0);
  });

  it.each<[string, Change, boolean]>([
    ['another selection', (pc) => ({ ...pc, selected: aFile(pc) }), true],
    ['one file in another colour', (pc) => ({ ...pc, fill: (row, tint) => (row === aFile(pc) ? 'other' : pc.fill(row, tint)) }), false],
    ['a folder dimmed, whose ring the layer holds', (pc) => ({ ...pc, dimmed: pc.dimmed!.map((d, i) => (i === pc.selected ? 1 - d : d)) }), false],
    ['another pixel ratio', (pc, ctx) => ((ctx.canvas = { width: 960, height: 640 }), ctx.setTransform(2, 0, 0, 2, 0, 0), pc), false],
  ])('bubbles, %s: the kept layer is used (%s)', (_, change, kept) => {
    vi.stubGlobal('OffscreenCanvas', FakeLayerCanvas);
    const pc = context('bubbles', new FakeContext());
    bubblesPainter.paint(pc);
    finishIdleWork();
    const ctx = new FakeContext();
    bubblesPainter.paint(change(on(pc, ctx), ctx));
    expect(ctx.images > 0).toBe(kept);
  });

  it('a remainder large enough for its label hatches its own cell, under the label, on a repaint as on the first paint', () => {
    vi.stubGlobal('OffscreenCanvas', FakeLayerCanvas);
    const pc = context('treemap', new FakeContext(), 2e10);
    const row = remainder(pc);
    const [x0, y0, x1, y1] = pc.layout.data.slice(row * 4, row * 4 + 4);
    expect([x1 - x0 >= 90, y1 - y0 >= 40]).toEqual([true, true]);
    const order = (c: FakeContext) => c.drawn.map((d) => (d.style.startsWith('hatch') ? 'hatch' : d.style.startsWith(pc.name(row)) ? 'label' : ''))
      .filter(Boolean);
    const first = new FakeContext();
    treemapPainter.paint(on(pc, first));
    finishIdleWork();
    const again = new FakeContext();
    treemapPainter.paint(on(pc, again));
    expect(again.images).toBe(1);
    expect(order(first)).toEqual(['hatch', 'label']);
    expect(order(again)).toEqual(order(first));
  });

  it('a layer is not used before it is whole, and is read back so that it is drawn in idle time', () => {
    vi.stubGlobal('OffscreenCanvas', FakeLayerCanvas);
    const pc = context('treemap', new FakeContext());
    treemapPainter.paint(pc);
    // Not made yet: the repaint hatches the cell itself.
    const early = new FakeContext();
    treemapPainter.paint(on(pc, early));
    expect([early.images, hatched(early)]).toEqual([0, 1]);
    finishIdleWork();
    expect(FakeLayerCanvas.last!.ctx.reads).toBeGreaterThan(0);
    expect(FakeLayerCanvas.last!.ctx.matrix).toEqual([1, 0, 0, 1, 0, 0]);
    const late = new FakeContext();
    treemapPainter.paint(on(pc, late));
    expect(late.images).toBe(1);
  });
});

// A canvas that takes pixels; its sheet of corner shapes reads back as wholly covered.
class PixelContext extends FakeContext {
  puts: { image: { width: number; height: number; data: Uint8ClampedArray }; x: number; y: number }[] = [];
  putImageData(image: PixelContext['puts'][number]['image'], x: number, y: number) { this.puts.push({ image, x, y }); }
  getImageData(...box: number[]) {
    const [, , w, h] = box;
    this.reads++;
    return { data: new Uint8ClampedArray(w * h * 4).fill(255) };
  }
}
class PixelCanvas extends FakeLayerCanvas {
  /** The last canvas made for a layer, not for a sheet of corner shapes. */
  static layer: PixelCanvas | null = null;
  override ctx = new PixelContext();
  constructor(width: number, height: number) {
    super(width, height);
    this.ctx.canvas = this;
    if (width !== 1025) PixelCanvas.layer = this;
  }
}
class FakeImageData {
  data: Uint8ClampedArray;
  constructor(public width: number, public height: number) { this.data = new Uint8ClampedArray(width * height * 4); }
}
const HEX = ['#f07aa6', '#6aaef0', '#86c95a', '#d08ccb', '#f0b33a', '#2fd0bb', '#f08a62', '#a7a3b8', '#7d7894'];
const colour = (row: number, tint: boolean, slice: ViewSlice) => {
  const hex = HEX[slice.category[row]];
  return tint ? `rgba(${parseInt(hex.slice(1, 3), 16)}, ${parseInt(hex.slice(3, 5), 16)}, ${parseInt(hex.slice(5, 7), 16)}, 0.46)` : hex;
};
const at = (ctx: FakeContext, scale: number) => {
  ctx.canvas = { width: 480 * scale, height: 320 * scale };
  ctx.matrix = [scale, 0, 0, scale, 0, 0];
  return ctx;
};
const coloured = (pc: PaintContext, ctx: FakeContext, shift = 0): PaintContext => ({
  ...pc, ctx: ctx as unknown as CanvasRenderingContext2D,
  fill: (row, tint) => colour((row + shift) % pc.slice.count, tint, pc.slice),
});
const plainCells = (pc: PaintContext) => pc.layout.order.filter((row) => {
  const [x0, y0, x1, y1] = pc.layout.data.slice(row * 4, row * 4 + 4);
  const [w, h] = [x1 - x0, y1 - y0];
  return w >= 1 && h >= 1 && !pc.container(row) && !(w >= 90 && h >= 40);
});

describe('the treemap\'s plain files written as pixels', () => {
  it.each([1, 2])('at ratio %i the first paint puts them in one copy, each cell in its colour, and repaints reuse it', (scale) => {
    vi.stubGlobal('OffscreenCanvas', PixelCanvas);
    vi.stubGlobal('ImageData', FakeImageData);
    const base = context('treemap', new FakeContext());
    const first = at(new FakeContext(), scale);
    const pc = coloured(base, first);
    treemapPainter.paint(pc);
    expect(first.images).toBe(1);
    const layer = PixelCanvas.layer!;
    expect(layer.ctx.puts.length).toBe(1);
    // The remainder's lines go over its cell, drawn on the picture until their own layer is made.
    expect([first.hatches, layer.ctx.hatches]).toEqual([1, 0]);
    const { image, x: bx, y: by } = layer.ctx.puts[0];
    const words = new Uint32Array(image.data.buffer);
    const cells = plainCells(pc);
    expect(cells.length).toBeGreaterThan(100);
    for (const row of cells) {
      const [x0, y0, x1, y1] = pc.layout.data.slice(row * 4, row * 4 + 4);
      const c = pc.fill(row, (x1 - x0) * (y1 - y0) > 3000);
      const hex = c.startsWith('#') ? c : HEX[pc.slice.category[row]];
      const rgb = parseInt(hex.slice(5, 7) + hex.slice(3, 5) + hex.slice(1, 3), 16);
      const a8 = Math.round((c.startsWith('#') ? 1 : 0.46) * (pc.dimmed![row] ? pc.palette.dim : 1) * 255);
      const cx = Math.floor(((x0 + x1) / 2) * scale) - bx;
      const cy = Math.floor(((y0 + y1) / 2) * scale) - by;
      expect([row, words[cy * image.width + cx]]).toEqual([row, (rgb | (a8 << 24)) >>> 0]);
    }
    // The canvas filled none of those cells itself.
    expect(first.drawn.slice(0, first.layerEnd - layer.ctx.drawn.length + 1).filter((d) => d.kind === 'fill').length)
      .toBeLessThan(pc.layout.order.length - cells.length + 1);

    finishIdleWork();
    const made = PixelCanvas.made;
    const again = at(new FakeContext(), scale);
    treemapPainter.paint({ ...pc, ctx: again as unknown as CanvasRenderingContext2D });
    // The hatching's layer, made in idle time, is put onto the cells' once.
    expect([again.images, again.hatches, layer.ctx.puts.length, layer.ctx.images]).toEqual([1, 0, 1, 1]);
    const still = at(new FakeContext(), scale);
    treemapPainter.paint({ ...pc, ctx: still as unknown as CanvasRenderingContext2D });
    expect([still.images, layer.ctx.puts.length, layer.ctx.images]).toEqual([1, 1, 1]);
    // Other colours: the cells written again, on the same canvas, and the hatching's layer kept and put onto them.
    const other = at(new FakeContext(), scale);
    treemapPainter.paint(coloured(base, other, 1));
    expect([other.images, other.hatches, layer.ctx.puts.length, layer.ctx.images, PixelCanvas.made]).toEqual([1, 0, 2, 2, made]);
    // Other lines: the cells' layer, which holds the old ones, is written again, and the new lines drawn over it.
    const lines = at(new FakeContext(), scale);
    treemapPainter.paint({ ...coloured(base, lines, 1), palette: { ...pc.palette, text: { ...pc.palette.text, meta: '#123456' } } });
    expect([lines.images, lines.hatches, layer.ctx.puts.length]).toEqual([1, 1, 3]);
  });

  // Where pixels cannot stand for the cells, the layer is made in idle time, as the canvas draws it.
  it.each<[string, number, boolean, boolean]>([
    ['cells off whole device pixels', 1.5, true, true],
    ['colours that are not plain channels', 1, false, true],
    ['a canvas without pixels', 1, true, false],
  ])('%s: made in idle time', (_, scale, plain, pixels) => {
    vi.stubGlobal('OffscreenCanvas', PixelCanvas);
    if (pixels) vi.stubGlobal('ImageData', FakeImageData);
    const base = context('treemap', new FakeContext());
    const first = at(new FakeContext(), scale);
    const pc = plain ? coloured(base, first) : { ...base, ctx: first as unknown as CanvasRenderingContext2D };
    treemapPainter.paint(pc);
    expect(first.images).toBe(0);
    finishIdleWork();
    const again = at(new FakeContext(), scale);
    treemapPainter.paint({ ...pc, ctx: again as unknown as CanvasRenderingContext2D });
    expect(again.images).toBe(1);
    expect(PixelCanvas.layer!.ctx.puts.length).toBe(0);
  });
});

describe('the bubbles\' circles written from their kept covers', () => {
  const discs = (pc: PaintContext) => Array.from(pc.layout.order).filter((row) => row !== pc.layout.order[0] && !pc.container(row)
    && pc.layout.data[row * 4 + 2] >= 1);
  const wordOf = (pc: PaintContext, row: number) => {
    const c = pc.fill(row, pc.layout.data[row * 4 + 2] > 24);
    const hex = c.startsWith('#') ? c : HEX[pc.slice.category[row]];
    const rgb = parseInt(hex.slice(5, 7) + hex.slice(3, 5) + hex.slice(1, 3), 16);
    return (rgb | (Math.round((c.startsWith('#') ? 1 : 0.46) * (pc.dimmed![row] ? pc.palette.dim : 1) * 255) << 24)) >>> 0;
  };
  /** The word at each disc's centre in the layer's last copy. */
  const centres = (pc: PaintContext, scale: number, layer: PixelCanvas) => {
    const { image, x: bx, y: by } = layer.ctx.puts.at(-1)!;
    const words = new Uint32Array(image.data.buffer);
    return discs(pc).map((row) => {
      const [x, y] = [pc.layout.data[row * 4], pc.layout.data[row * 4 + 1]];
      return words[(Math.floor(y * scale) - by) * image.width + Math.floor(x * scale) - bx];
    });
  };

  it.each([1, 2])('at ratio %i the layer is written from them, and a repaint in other colours writes it again at once', (scale) => {
    vi.stubGlobal('OffscreenCanvas', PixelCanvas);
    vi.stubGlobal('ImageData', FakeImageData);
    const base = context('bubbles', new FakeContext());
    const pc = coloured(base, at(new FakeContext(), scale));
    bubblesPainter.paint(pc);
    expect((pc.ctx as unknown as FakeContext).images).toBe(0);
    finishIdleWork();
    const layer = PixelCanvas.layer!;
    // Rings one device pixel wide are hairlines, which the canvas draws over the pixels; wider ones are written.
    expect(layer.ctx.drawn.some((d) => d.kind === 'stroke')).toBe(scale === 1);
    expect(discs(pc).length).toBeGreaterThan(50);
    expect(centres(pc, scale, layer)).toEqual(discs(pc).map((row) => wordOf(pc, row)));

    const again = at(new FakeContext(), scale);
    bubblesPainter.paint({ ...pc, ctx: again as unknown as CanvasRenderingContext2D });
    expect([again.images > 0, layer.ctx.puts.length]).toEqual([true, 1]);
    // Other colours: the layer written again in the same paint, no disc filled by the canvas.
    const other = at(new FakeContext(), scale);
    const shifted = coloured(base, other, 1);
    bubblesPainter.paint(shifted);
    expect([other.images > 0, layer.ctx.puts.length]).toEqual([true, 2]);
    expect(centres(shifted, scale, layer)).toEqual(discs(shifted).map((row) => wordOf(shifted, row)));
    const discStyles = new Set(discs(shifted).map((row) => `${shifted.fill(row, false)}@1`));
    expect(other.drawn.slice(0, other.layerEnd + 1).filter((d) => d.kind === 'fill' && discStyles.has(d.style))).toEqual([]);
  });

  type Change = (pc: PaintContext, ctx: FakeContext) => PaintContext;
  it.each<[string, boolean, Change]>([
    ['one file in another colour', true, (pc) => ({ ...pc, fill: (row, tint) => (row === discs(pc)[3] ? '#123456' : pc.fill(row, tint)) })],
    ['a folder dimmed, whose ring the layer holds', true, (pc) => ({ ...pc, dimmed: pc.dimmed!.map((d, i) => (i === pc.selected ? 1 - d : d)) })],
    ['colours with no plain channels', false, (pc) => ({ ...pc, fill: (row) => `mode ${row % 4}` })],
    ['another pixel ratio, whose covers are not read yet', false, (pc, ctx) => at(ctx, 2) && pc],
  ])('%s: the layer is written at once (%s)', (_, now, change) => {
    vi.stubGlobal('OffscreenCanvas', PixelCanvas);
    vi.stubGlobal('ImageData', FakeImageData);
    const pc = coloured(context('bubbles', new FakeContext()), at(new FakeContext(), 1));
    bubblesPainter.paint(pc);
    finishIdleWork();
    const ctx = at(new FakeContext(), 1);
    bubblesPainter.paint(change({ ...pc, ctx: ctx as unknown as CanvasRenderingContext2D }, ctx));
    expect(ctx.images > 0).toBe(now);
  });
});

describe('the bubbles\' labels', () => {
  // A home folder: Movies (four films and a folder of two renders), Documents (three files), Library (a folder
  // within a folder) and two loose files. Rows breadth first, as a slice has them.
  const HOME: [parent: number, alloc: number, folder: boolean, name: string][] = [
    [-1, 0, true, 'home'],
    [0, 0, true, 'Movies'], [0, 0, true, 'Documents'], [0, 0, true, 'Library'], [0, 9e8, false, 'backup.zip'],
    [0, 2e8, false, 'notes.txt'],
    [1, 3e9, false, 'Holiday.mov'], [1, 2e9, false, 'Keynote.mp4'], [1, 1.2e9, false, 'Interview.mov'],
    [1, 8e8, false, 'Drone.mp4'], [1, 0, true, 'Final Cut Projects'],
    [2, 1.4e9, false, 'Taxes 2023.pdf'], [2, 6e8, false, 'Receipts.zip'], [2, 3e8, false, 'report.txt'],
    [3, 0, true, 'Application Support'],
    [10, 9e8, false, 'Render 01.mov'], [10, 5e8, false, 'Render 02.mov'],
    [14, 1.1e9, false, 'Code'], [14, 7e8, false, 'Slack'], [14, 2e8, false, 'Mail'],
  ];
  const homeRows = (): SliceRow[] => HOME.map(([parent, alloc, folder, name], i) => ({
    id: i + 1, parent, alloc, files: 1, mtime: 1_700_000_000, kind: folder ? 1 : 0, category: i % 9,
    depth: parent < 0 ? 0 : 1, flags: 0, name,
  }));
  function bubblesOf(rows: SliceRow[], width: number, height: number): PaintContext {
    const slice: ViewSlice = parseSlice(encodeSlice(rows).buffer as ArrayBuffer);
    const parents = new Set(Array.from(slice.parents));
    return {
      ctx: new FakeContext() as unknown as CanvasRenderingContext2D, layout: layout('bubbles', slice, { width, height }), slice,
      palette: GLASS_PALETTE, fill: (row, tint) => `c${slice.category[row]}${tint ? 't' : ''}`, container: (row) => parents.has(row),
      name: (row) => sliceName(slice, row), selected: -1, dimmed: null, theme: 'ink', width, height,
    };
  }
  // Names whose letters cannot be set one by one: a right-to-left script, an emoji, a combining accent.
  const SHAPED_NAMES: Record<string, string> = { Movies: 'סרטים', Documents: 'Documents 📁', Library: 'Bibliothe\u0300que' };
  /** How far a point lies from a box of half sizes (w, h) centred at (x, y) and turned by `angle`. */
  const fromBox = (px: number, py: number, x: number, y: number, w: number, h: number, angle: number) => {
    const [c, s] = [Math.cos(angle), Math.sin(angle)];
    const u = (px - x) * c + (py - y) * s;
    const v = -(px - x) * s + (py - y) * c;
    return Math.hypot(Math.max(0, Math.abs(u) - w), Math.max(0, Math.abs(v) - h));
  };

  // A label may lie over its own circle and its folders' circles only: never over a child's, nor out of its own.
  it.each<[string, () => PaintContext, number]>([
    ['a small home at 480 x 320', () => bubblesOf(homeRows(), 480, 320), 3],
    ['a small home at 900 x 600', () => bubblesOf(homeRows(), 900, 600), 5],
    // Names too long for the room: each runs as far round as its folder's children let it.
    ['long names at 900 x 600', () => bubblesOf(homeRows().map((r) => ({ ...r, name: `${r.name} `.repeat(6) })), 900, 600), 5],
    ['names written straight at 900 x 600', () => bubblesOf(homeRows().map((r) => ({ ...r, name: SHAPED_NAMES[r.name] ?? r.name })), 900, 600), 5],
    ['a thousand rows at 480 x 320', () => context('bubbles', new FakeContext()), 3],
  ])('%s: no letter of a label covers a circle but its own and its folders\'', (_, make, folders) => {
    const pc = make();
    const m = canvasMarks(new FakeContext() as unknown as CanvasRenderingContext2D);
    const d = pc.layout.data;
    let labelled = 0;
    let letters = 0;
    for (const row of pc.layout.order) {
      const label = bubbleLabel(pc, m, row);
      if (!label) continue;
      if (pc.container(row)) labelled++;
      const own = new Set<number>();
      for (let r = row; r >= 0; r = pc.slice.parents[r]) own.add(r);
      for (const mark of label.marks) {
        letters++;
        // The fake canvas's letters are 7 px wide; a line of the font is 12 px high.
        const [w, h, angle] = [(mark.text!.length * 7) / 2, 6, mark.angle ?? 0];
        const corners = [[-w, -h], [w, -h], [w, h], [-w, h]].map(([u, v]) =>
          [mark.x + u * Math.cos(angle) - v * Math.sin(angle), mark.y + u * Math.sin(angle) + v * Math.cos(angle)]);
        for (const other of pc.layout.order) {
          const [x, y, r] = [d[other * 4], d[other * 4 + 1], d[other * 4 + 2]];
          if (r < 1) continue;
          if (own.has(other)) {
            for (const [cx, cy] of corners) expect(Math.hypot(cx - x, cy - y), `"${mark.text}" of ${pc.name(row)} out of ${pc.name(other)}`).toBeLessThan(r);
          } else {
            expect(fromBox(x, y, mark.x, mark.y, w, h, angle), `"${mark.text}" of ${pc.name(row)} over ${pc.name(other)}`).toBeGreaterThan(r);
          }
        }
      }
    }
    expect(labelled).toBeGreaterThanOrEqual(folders);
    // The picture draws those labels, every letter of them.
    const painted = new FakeContext();
    bubblesPainter.paint({ ...pc, ctx: painted as unknown as CanvasRenderingContext2D });
    expect(painted.drawn.filter((x) => x.kind === 'text').length).toBe(letters);
  });

  it('a folder\'s name runs along the top of its circle, upright and read from the left, cut in the middle when long', () => {
    const pc = bubblesOf(homeRows(), 900, 600);
    const m = canvasMarks(new FakeContext() as unknown as CanvasRenderingContext2D);
    const row = (name: string) => pc.layout.order.find((r) => pc.name(r) === name)!;
    const [x, y, r] = pc.layout.data.slice(row('Movies') * 4, row('Movies') * 4 + 3);
    const marks = bubbleLabel(pc, m, row('Movies'))!.marks;
    expect(marks.map((k) => k.text).join('')).toBe('Movies');
    const angles = marks.map((k) => k.angle!);
    // Turned clockwise letter by letter, symmetric about the top, each letter at the same depth below the edge.
    expect(angles.every((a, i) => i === 0 || a > angles[i - 1])).toBe(true);
    expect(angles[0] + angles.at(-1)!).toBeCloseTo(0, 6);
    for (const k of marks) {
      expect(Math.hypot(k.x - x, k.y - y)).toBeCloseTo(r - 9, 4);
      expect(k.y).toBeLessThan(y);
    }
    // A name longer than the room along the arc keeps its start and end.
    const long = { ...pc, name: (i: number) => (i === row('Movies') ? `Movies ${'and more '.repeat(12)}at the end` : pc.name(i)) };
    const cut = bubbleLabel(long, m, row('Movies'))!.marks.map((k) => k.text).join('');
    expect(cut.startsWith('Movies')).toBe(true);
    expect(cut.endsWith('end')).toBe(true);
    expect(cut).toContain('…');
    // A name in a script whose letters join, or with marks on them, is written whole, straight across the top.
    for (const name of Object.values(SHAPED_NAMES)) {
      const named = { ...pc, name: (i: number) => (i === row('Movies') ? name : pc.name(i)) };
      const straight = bubbleLabel(named, m, row('Movies'))!.marks;
      expect(straight.map((k) => [k.text, k.angle, k.x])).toEqual([[name, undefined, x]]);
      expect(straight[0].y).toBeLessThan(y - r + 24);
    }
  });
});
