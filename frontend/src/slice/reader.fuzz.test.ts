import { describe, expect, it } from "vitest";
import { encodeSlice, type SliceRow } from "../mock/slice_writer";
import { Kind, REMAINDER_ID, SliceError, parseSlice, sliceName } from "./reader";

// Seeded, so a failure names a buffer that can be made again.
function random(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const rows: SliceRow[] = [
  { id: 1, parent: -1, alloc: 3e9, files: 12, mtime: 0, kind: Kind.Dir, category: 8, depth: 0, flags: 0, name: "home" },
  { id: 7, parent: 0, alloc: 2.5e9, files: 3, mtime: 1_700_000_000, kind: Kind.Dir, category: 0, depth: 1, flags: 1, name: "Movies" },
  { id: 9, parent: 1, alloc: 1e9, files: 1, mtime: 5, kind: Kind.File, category: 0, depth: 2, flags: 0, name: "café.mov" },
  { id: REMAINDER_ID, parent: 0, alloc: 5e8, files: 2, mtime: 0, kind: Kind.Synthetic, category: 8, depth: 1, flags: 0, name: "2 smaller items" },
];
const original = encodeSlice(rows, 0);

type Mutation = (bytes: Uint8Array, next: () => number) => Uint8Array;
const pickByte = (bytes: Uint8Array, next: () => number) => Math.floor(next() * bytes.length);
const MUTATIONS: Record<string, Mutation> = {
  flipBit: (b, next) => {
    const out = b.slice();
    out[pickByte(out, next)] ^= 1 << Math.floor(next() * 8);
    return out;
  },
  setByte: (b, next) => {
    const out = b.slice();
    out[pickByte(out, next)] = Math.floor(next() * 256);
    return out;
  },
  headerWord: (b, next) => {
    const out = b.slice();
    const view = new DataView(out.buffer);
    const at = [8, 12, 16][Math.floor(next() * 3)];
    view.setUint32(at, [0, 1, 3, 4, 5, 0xffff, 0x7fffffff, 0xffffffff][Math.floor(next() * 8)], true);
    return out;
  },
  truncate: (b, next) => b.slice(0, Math.floor(next() * b.length)),
  extend: (b, next) => {
    const out = new Uint8Array(b.length + 1 + Math.floor(next() * 64));
    out.set(b);
    return out;
  },
  random: (b, next) => {
    const out = new Uint8Array(Math.floor(next() * 2 * b.length));
    for (let i = 0; i < out.length; i++) out[i] = Math.floor(next() * 256);
    if (next() < 0.5 && out.length >= 8) out.set([0x56, 0x53, 0x4b, 0x31, 1, 0], 0);
    return out;
  },
};

// A slice the reader accepts must be one every row of which can be read without going out of range.
function checkAccepted(bytes: Uint8Array) {
  const slice = parseSlice(new Uint8Array(bytes).buffer);
  for (const column of [slice.ids, slice.parents, slice.alloc, slice.files, slice.kind, slice.nameOffset, slice.nameLength])
    expect(column.length).toBe(slice.count);
  if (slice.count > 0) expect(slice.rootIndex).toBeLessThan(slice.count);
  for (let row = 0; row < slice.count; row++) {
    expect(slice.parents[row]).toBeGreaterThanOrEqual(-1);
    expect(slice.parents[row]).toBeLessThan(row);
    expect(slice.nameOffset[row] + slice.nameLength[row]).toBeLessThanOrEqual(slice.names.length);
    expect(typeof sliceName(slice, row)).toBe("string");
  }
}

describe("parseSlice on hostile buffers", () => {
  it("reads the writer's own slice", () => {
    checkAccepted(original);
    const slice = parseSlice(new Uint8Array(original).buffer);
    expect([0, 1, 2, 3].map((r) => sliceName(slice, r))).toEqual(["home", "Movies", "café.mov", "2 smaller items"]);
  });

  for (const [name, mutate] of Object.entries(MUTATIONS)) {
    it(`gives a SliceError or a readable slice after ${name}`, () => {
      const next = random(name.length * 7919);
      for (let trial = 0; trial < 400; trial++) {
        const bytes = mutate(original, next);
        try {
          checkAccepted(bytes);
        } catch (error) {
          if (error instanceof SliceError) continue;
          throw new Error(`${name} trial ${trial}: ${(error as Error).message}`);
        }
      }
    });
  }
});
