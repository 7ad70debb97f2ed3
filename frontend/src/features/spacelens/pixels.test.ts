import { describe, expect, it } from 'vitest';
import { colouredCover, coverBox, coverKey, pixelColour, rasterCovers, writeCell, type Pixels } from './pixels';

describe('a colour as a pixel word', () => {
  it.each<[string, { rgb: number; alpha: number } | null]>([
    ['#abc', { rgb: 0xccbbaa, alpha: 1 }],
    ['#a0b1c2', { rgb: 0xc2b1a0, alpha: 1 }],
    ['rgb(1, 2, 3)', { rgb: 0x030201, alpha: 1 }],
    ['rgba(240, 122, 166, 0.46)', { rgb: 0xa67af0, alpha: 0.46 }],
    [' rgba(1,2,3,0) ', { rgb: 0x030201, alpha: 0 }],
    ['transparent', null],
    ['oklch(70% 0.1 200)', null],
    ['rgba(1, 2, 3, 1.5)', null],
    ['rgb(300, 2, 3)', null],
    ['#abcd', null],
    ['rgba(1, 2, 3)', null],
  ])('%s', (colour, word) => expect(pixelColour(colour)).toEqual(word));
});

describe('a cell written from its cover box', () => {
  const SENTINEL = 0xdeadbeef;
  // Each box pixel's word names its place, so a pixel taken from the wrong place shows.
  const boxOf = (bw: number, bh: number) => Uint32Array.from({ length: bw * bh }, (_, k) => 1 + (k % bw) + 100 * Math.floor(k / bw));
  // The box pixel that stands for the cell's pixel i of w: the corners as they are, the middle as the centre.
  const from = (i: number, w: number, b: number, reach: number) => (b >= w || i < reach ? i : i >= w - reach ? b - (w - i) : reach);

  it.each<[string, number, number, number, number, number]>([
    ['a dot smaller than its corners reach', 3, 4, 5, 5, 2.5],
    ['a wide cell', 2, 3, 30, 12, 8],
    ['a tall cell', 4, 1, 12, 30, 8],
    ['a cell with fractional corners', 0, 0, 17, 9, 4.5],
    ['a cell larger than its box both ways', 5, 6, 40, 33, 6],
    ['a cell past the left and top edges', -3, -2, 20, 18, 4],
    ['a cell past the right and bottom edges', 50, 30, 20, 18, 4],
  ])('%s', (_, x, y, w, h, r) => {
    const p: Pixels = { data: new Uint32Array(64 * 40).fill(SENTINEL), width: 64, height: 40 };
    const [bw, bh] = coverBox(w, h, r);
    expect([bw, bh]).toEqual([Math.min(w, 2 * Math.ceil(r) + 1), Math.min(h, 2 * Math.ceil(r) + 1)]);
    const box = boxOf(bw, bh);
    writeCell(p, x, y, w, h, r, box);
    const reach = Math.ceil(r);
    for (let py = 0; py < p.height; py++) {
      for (let px = 0; px < p.width; px++) {
        const i = px - x;
        const j = py - y;
        const inside = i >= 0 && i < w && j >= 0 && j < h;
        const want = inside ? box[from(j, h, bh, reach) * bw + from(i, w, bw, reach)] : SENTINEL;
        if (p.data[py * p.width + px] !== want) throw new Error(`pixel ${px},${py}: ${p.data[py * p.width + px]} for ${want}`);
      }
    }
  });

  it('takes its colour at its cover, with the colour\'s alpha', () => {
    const words = colouredCover(Uint8Array.from([0, 128, 255]), 0x030201, 0.5);
    expect([...words]).toEqual([0, (0x030201 | (64 << 24)) >>> 0, (0x030201 | (128 << 24)) >>> 0]);
  });
});

describe('cover boxes rastered by the canvas', () => {
  // A sheet that fills each rectangle's box whole, and refuses a rectangle over one filled before.
  class Sheet {
    data: Uint8ClampedArray;
    filled = new Set<number>();
    rects: number[][] = [];
    reads = 0;
    matrix = [1, 0, 0, 1, 0, 0];
    fillStyle = '';
    private path: number[] = [];
    constructor(public width: number, public height: number) { this.data = new Uint8ClampedArray(width * height * 4); }
    setTransform(...m: number[]) { this.matrix = m; }
    beginPath() { this.path = []; }
    roundRect(...a: number[]) { this.path = a; }
    fill() {
      const s = this.matrix[0];
      const [x, y, w, h, r] = this.path.map((v) => v * s);
      this.rects.push([x, y, w, h, r]);
      for (let j = y; j < y + h; j++) {
        for (let i = x; i < x + w; i++) {
          if (this.filled.has(j * this.width + i)) throw new Error('boxes overlap on the sheet');
          this.filled.add(j * this.width + i);
          this.data[(j * this.width + i) * 4 + 3] = 255;
        }
      }
    }
    getImageData(x: number, y: number, w: number, h: number) {
      this.reads++;
      expect([x, y, w, h]).toEqual([0, 0, this.width, this.height]);
      return { data: this.data };
    }
  }

  it('rasters each shape not held once, through the scale, and reads every box from its own place', () => {
    const held = new Map<number, Uint8Array>([[coverKey(9, 9, 4), new Uint8Array(81)]]);
    // Enough wide boxes to fill more than one row of the sheet.
    const wanted: [number, number, number][] = [[9, 9, 4], [5, 5, 2.5], [5, 5, 2.5], [17, 3, 1.5],
      ...Array.from({ length: 80 }, (_, k) => [25, 25 - (k % 5), 12 + (k % 7) / 2] as [number, number, number])];
    let sheet: Sheet | null = null;
    expect(rasterCovers(held, wanted, 2, (w, h) => (sheet = new Sheet(w, h)) as unknown as CanvasRenderingContext2D)).toBe(true);
    const s = sheet! as Sheet;
    expect(s.reads).toBe(1);
    const distinct = new Set(wanted.map(([w, h, r]) => coverKey(w, h, r)));
    expect(s.rects.length).toBe(distinct.size - 1);
    expect(held.get(coverKey(9, 9, 4))!.every((v) => v === 0)).toBe(true);
    for (const [w, h, r] of wanted.slice(1)) {
      const cover = held.get(coverKey(w, h, r))!;
      expect(cover.length).toBe(w * h);
      expect(cover.every((v) => v === 255)).toBe(true);
    }
    // Drawn as the picture draws: in CSS pixels through the scale, the radius too.
    expect(s.rects.some(([, , w, h, r]) => w === 5 && h === 5 && r === 2.5)).toBe(true);
    // Nothing new: no sheet at all.
    expect(rasterCovers(held, wanted, 2, () => { throw new Error('no sheet needed'); })).toBe(true);
  });

  it('says so when there is no canvas to raster on', () => {
    expect(rasterCovers(new Map(), [[5, 5, 2]], 1, () => null)).toBe(false);
  });
});
