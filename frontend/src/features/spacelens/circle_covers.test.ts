import { describe, expect, it } from 'vitest';
import { circleGroups, circleRuns, CoverReader, groupColour, NO_GROUP, passOf, writeCircles, type Circle, type PixelBox } from './circle_covers';
import { colouredCover } from './pixels';

// A circle's cover of a pixel, sampled 16 x 16 times within it, as a level 0 to 255.
function coverOf(c: Circle, i: number, j: number): number {
  let inside = 0;
  for (let sy = 0; sy < 16; sy++) {
    for (let sx = 0; sx < 16; sx++) {
      const d = Math.hypot(i + (sx + 0.5) / 16 - c.x, j + (sy + 0.5) / 16 - c.y);
      if (c.ring > 0 ? Math.abs(d - c.r) <= c.ring / 2 : d <= c.r) inside++;
    }
  }
  return Math.round((inside * 255) / 256);
}

/** The pixels of each run, as indices in the box. */
function runPixels(c: Circle, box: PixelBox): number[] {
  const { runs, count } = circleRuns(c, box);
  const out: number[] = [];
  for (let n = 0; n < count * 3; n += 3) for (let i = runs[n + 1]; i <= runs[n + 2]; i++) out.push(runs[n] + i);
  return out;
}

// A pass as the canvas rasters it: each circle in its group's channel, over the ones before it, premultiplied, then
// read back as getImageData gives it (not premultiplied).
function rasterPass(circles: Circle[], groups: Uint8Array, pass: number, [bx, by, bw, bh]: PixelBox): Uint8ClampedArray {
  const premul = new Float64Array(bw * bh * 4);
  circles.forEach((c, k) => {
    if (groups[k] === NO_GROUP || passOf(groups[k]) !== pass) return;
    const channel = ['#ff0000', '#00ff00', '#0000ff'].indexOf(groupColour(groups[k]));
    for (let j = 0; j < bh; j++) {
      for (let i = 0; i < bw; i++) {
        const a = coverOf(c, bx + i, by + j) / 255;
        const p = (j * bw + i) * 4;
        for (let ch = 0; ch < 4; ch++) premul[p + ch] = (ch === channel || ch === 3 ? a : 0) + premul[p + ch] * (1 - a);
      }
    }
  });
  const out = new Uint8ClampedArray(bw * bh * 4);
  for (let p = 0; p < out.length; p += 4) {
    const a = Math.round(premul[p + 3] * 255);
    out[p + 3] = a;
    for (let ch = 0; ch < 3; ch++) out[p + ch] = a === 0 ? 0 : Math.round((Math.round(premul[p + ch] * 255) * 255) / a);
  }
  return out;
}

describe('the runs of a circle\'s pixels', () => {
  const BOX: PixelBox = [10, 20, 40, 30];
  it.each<[string, Circle]>([
    ['a disc off the pixel grid', { x: 30.3, y: 34.7, r: 5.2, ring: 0 }],
    ['a small disc', { x: 25.5, y: 30.1, r: 1.1, ring: 0 }],
    ['a ring one pixel wide', { x: 29.8, y: 35.2, r: 9.4, ring: 1 }],
    ['a ring two pixels wide', { x: 30.1, y: 35.6, r: 12.3, ring: 2 }],
    ['a disc over the box\'s corner', { x: 11.2, y: 21.7, r: 4.5, ring: 0 }],
  ])('%s: every pixel it covers, each once, and none a pixel away from it', (_, c) => {
    const pixels = runPixels(c, BOX);
    expect(new Set(pixels).size).toBe(pixels.length);
    const inRuns = new Set(pixels);
    const [bx, by, bw, bh] = BOX;
    for (let j = 0; j < bh; j++) {
      for (let i = 0; i < bw; i++) {
        const d = Math.hypot(bx + i + 0.5 - c.x, by + j + 0.5 - c.y);
        const away = c.ring > 0 ? Math.abs(d - c.r) - c.ring / 2 : d - c.r;
        if (coverOf(c, bx + i, by + j) > 0) expect(inRuns.has(j * bw + i), `${i},${j}`).toBe(true);
        if (away > 1) expect(inRuns.has(j * bw + i), `${i},${j}`).toBe(false);
      }
    }
  });
});

describe('circles put in groups whose pixels never meet', () => {
  const BOX: PixelBox = [0, 0, 60, 60];
  const disc = (x: number, y: number, r: number): Circle => ({ x, y, r, ring: 0 });
  it.each<[string, Circle[], number[]]>([
    ['discs far apart', [disc(10, 10, 4), disc(30, 10, 4)], [0, 0]],
    ['discs whose soft edges meet', [disc(10, 10, 4), disc(19, 10, 4.5)], [0, 1]],
    ['a ring and a disc against its line inside', [{ x: 30, y: 30, r: 20, ring: 2 }, disc(30, 48, 1.5)], [0, 1]],
    ['a ring one device pixel wide, left to the canvas', [{ x: 30, y: 30, r: 20, ring: 1 }, disc(30, 48.8, 1.5)], [NO_GROUP, 0]],
    ['a ring and a disc well inside it', [{ x: 30, y: 30, r: 20, ring: 2 }, disc(30, 42, 3)], [0, 0]],
    ['a third disc meeting only the first', [disc(10, 10, 4), disc(19, 10, 4.5), disc(10, 19, 4.5)], [0, 1, 1]],
    ['seven discs in one place', Array.from({ length: 7 }, () => disc(30, 30, 3)), [0, 1, 2, 3, 4, 5, NO_GROUP]],
  ])('%s', (_, circles, groups) => {
    expect([...circleGroups(circles, BOX)]).toEqual(groups);
  });
});

describe('covers read back and written in colours', () => {
  const BOX: PixelBox = [4, 6, 48, 40];
  // Discs and rings whose soft edges meet in places, each in a group of its own (none shares a pixel with itself):
  // six groups, two passes, and the last left out.
  const CIRCLES: Circle[] = [
    { x: 28.3, y: 26.2, r: 17.4, ring: 2 },
    { x: 20.6, y: 20.1, r: 5.3, ring: 1 },
    { x: 28.7, y: 25.9, r: 2.6, ring: 0 },
    { x: 20.4, y: 31.8, r: 4.1, ring: 0 },
    { x: 33.9, y: 34.2, r: 5.2, ring: 0 },
    { x: 38.8, y: 20.3, r: 4.6, ring: 1 },
    { x: 30.1, y: 40.1, r: 2.2, ring: 0 },
  ];
  const read = () => {
    const groups = Uint8Array.from(CIRCLES, (_, k) => (k < 6 ? k : NO_GROUP));
    const reader = new CoverReader(CIRCLES, groups, BOX);
    for (const pass of [0, 1]) reader.read(pass, rasterPass(CIRCLES, groups, pass, BOX), [0, 0, BOX[2], BOX[3]]);
    return { groups, covers: reader.covers() };
  };

  it('reads each circle\'s own cover of every pixel it takes, where edges meet too', () => {
    const { groups, covers } = read();
    expect(covers.shared.some((s) => s === 1)).toBe(true);
    const [bx, by, bw] = BOX;
    CIRCLES.forEach((c, k) => {
      if (groups[k] === NO_GROUP) {
        expect(covers.start[k + 1]).toBe(covers.start[k]);
        return;
      }
      const got = new Map<number, number>();
      for (let p = covers.start[k]; p < covers.start[k + 1]; p++) got.set(covers.at[p], covers.cover[p]);
      for (const i of runPixels(c, BOX)) {
        const want = coverOf(c, bx + (i % bw), by + Math.floor(i / bw));
        expect(Math.abs((got.get(i) ?? 0) - want), `circle ${k} at ${i}`).toBeLessThanOrEqual(1);
      }
    });
  });

  it('reads a circle from a part of the box around it as from the whole box', () => {
    const { groups, covers } = read();
    const reader = new CoverReader(CIRCLES, groups, BOX);
    const [, , bw] = BOX;
    for (const pass of [0, 1]) {
      const whole = rasterPass(CIRCLES, groups, pass, BOX);
      CIRCLES.forEach((c, k) => {
        if (groups[k] === NO_GROUP || passOf(groups[k]) !== pass) return;
        const [x, y] = [Math.floor(c.x - c.r - c.ring / 2 - 1) - BOX[0], Math.floor(c.y - c.r - c.ring / 2 - 1) - BOX[1]];
        const [w, h] = [Math.ceil(2 * c.r + c.ring + 3), Math.ceil(2 * c.r + c.ring + 3)];
        const part = new Uint8ClampedArray(w * h * 4);
        for (let j = 0; j < h; j++) part.set(whole.subarray(((y + j) * bw + x) * 4, ((y + j) * bw + x + w) * 4), j * w * 4);
        reader.read(pass, part, [x, y, w, h], k);
      });
    }
    expect(reader.covers()).toEqual(covers);
  });

  it('writes each circle in its colour, the later over the earlier where they meet, and clears one left to the canvas', () => {
    const { covers } = read();
    const levels = Uint8Array.from({ length: 256 }, (_, i) => i);
    const rgbs = [0x2040ff, 0x10e020, 0xff2010, 0x808080, 0x00ffff, 0xff00ff, 0xffff00];
    const words = rgbs.map((rgb, k) => colouredCover(levels, rgb, k % 2 ? 1 : 0.46));
    const pixels = new Uint32Array(BOX[2] * BOX[3]);
    writeCircles(pixels, covers, words);
    // Premultiplied source-over of every circle in order, as the canvas draws them.
    const [bx, by, bw] = BOX;
    const premul = (word: number) => [0, 8, 16].map((s) => ((word >>> s) & 255) * (word >>> 24) / 255).concat(word >>> 24);
    for (let i = 0; i < pixels.length; i++) {
      let want = [0, 0, 0, 0];
      CIRCLES.forEach((c, k) => {
        const cover = k < 6 ? coverOf(c, bx + (i % bw), by + Math.floor(i / bw)) : 0;
        if (!cover) return;
        const top = premul(words[k][cover]);
        want = want.map((u, ch) => top[ch] + u * (1 - top[3] / 255));
      });
      const got = premul(pixels[i]);
      for (let ch = 0; ch < 4; ch++) expect(Math.abs(got[ch] - want[ch]), `pixel ${i}`).toBeLessThanOrEqual(3);
    }
    // Left to the canvas, the second circle's pixels are cleared, but where another circle covers them too.
    writeCircles(pixels, covers, words.map((w, k) => (k === 1 ? null : w)));
    for (let p = covers.start[1]; p < covers.start[2]; p++) if (!covers.shared[p]) expect(pixels[covers.at[p]]).toBe(0);
  });
});
