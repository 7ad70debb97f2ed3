import { describe, expect, it } from "vitest";
import { encodeSlice, type SliceRow } from "../mock/slice_writer";
import { Flags, Kind, REMAINDER_ID, SliceError, isRemainderRow, parseSlice, sliceName } from "./reader";

const row = (over: Partial<SliceRow>): SliceRow => ({
  id: 0, parent: -1, alloc: 0, files: 0, mtime: 0, kind: Kind.Dir, category: 8, depth: 0, flags: 0, name: "", ...over,
});

const threeRows = [
  row({ id: 1, name: "home", alloc: 3e9, files: 12 }),
  row({ id: 7, parent: 0, name: "Movies", alloc: 2.5e9, depth: 1, category: 0, mtime: 1_700_000_000, flags: Flags.Hidden }),
  row({ id: REMAINDER_ID, parent: 0, name: "2 smaller items", alloc: 5e8, files: 2, depth: 1, kind: Kind.Synthetic }),
];

function header(magic: number, version: number, count = 0, blob = 0): ArrayBuffer {
  const buffer = new ArrayBuffer(32);
  const view = new DataView(buffer);
  view.setUint32(0, magic, true);
  view.setUint16(4, version, true);
  view.setUint32(8, count, true);
  view.setUint32(12, blob, true);
  return buffer;
}

const fail = (buffer: ArrayBuffer) => {
  try {
    parseSlice(buffer);
  } catch (error) {
    expect(error).toBeInstanceOf(SliceError);
    return (error as Error).message;
  }
  throw new Error("parsed");
};

describe("view-slice reader", () => {
  it("views every column in place at its 8-byte aligned offset", () => {
    const bytes = encodeSlice(threeRows);
    // Three rows: columns at 32, 48, 64, 88, 104, 120, 128, 136, 144, 152 and 168, names at 176.
    const slice = parseSlice(bytes.buffer as ArrayBuffer);
    const offsets = [slice.ids, slice.parents, slice.alloc, slice.files, slice.mtime, slice.kind, slice.category,
      slice.depth, slice.flags, slice.nameOffset, slice.nameLength, slice.names].map((v) => v.byteOffset);
    expect(offsets).toEqual([32, 48, 64, 88, 104, 120, 128, 136, 144, 152, 168, 176]);
    expect(slice.ids.buffer).toBe(bytes.buffer);
    expect(slice.count).toBe(3);
    expect(slice.rootIndex).toBe(0);
    expect([...slice.parents]).toEqual([-1, 0, 0]);
    expect([...slice.alloc]).toEqual([3e9, 2.5e9, 5e8]);
    expect(slice.mtime[1]).toBe(1_700_000_000);
    expect(slice.flags[1] & Flags.Hidden).toBeTruthy();
    expect([0, 1, 2].map((i) => sliceName(slice, i))).toEqual(["home", "Movies", "2 smaller items"]);
    expect([0, 1, 2].map((i) => isRemainderRow(slice, i))).toEqual([false, false, true]);
  });

  it("reads an empty slice from a bare header", () => {
    const slice = parseSlice(encodeSlice([]).buffer as ArrayBuffer);
    expect(slice.count).toBe(0);
    expect(slice.names.byteOffset).toBe(32);
    expect(slice.ids.length).toBe(0);
  });

  it("ignores bytes beyond the blob and decodes names containing invalid UTF-8 with a replacement", () => {
    const bytes = encodeSlice([row({ name: "abc" })]);
    const longer = new Uint8Array(bytes.length + 5);
    longer.set(bytes);
    const slice = parseSlice(longer.buffer);
    longer[slice.names.byteOffset + 1] = 0xff;
    expect(sliceName(slice, 0)).toBe("a\uFFFDc");
    expect(sliceName(slice, 5)).toBe("");
  });

  it("decodes multi-byte names by their byte ranges", () => {
    const slice = parseSlice(encodeSlice([row({ name: "Fotos – 2024" }), row({ name: "日本", parent: 0 })]).buffer as ArrayBuffer);
    expect([sliceName(slice, 0), sliceName(slice, 1)]).toEqual(["Fotos – 2024", "日本"]);
  });

  it.each([
    ["a 31-byte buffer", new ArrayBuffer(31), "slice is 31 bytes, shorter than its header"],
    ["32 zero bytes", new ArrayBuffer(32), "bad magic 0x0"],
    ["a wrong magic", header(0x12ab, 1), "bad magic 0x12ab"],
    ["version 2", header(0x314b5356, 2), "slice version 2, expected 1"],
    ["a 3-row slice cut inside alloc", encodeSlice(threeRows).slice(0, 80).buffer, "slice is truncated: needed 88, have 80"],
    ["a name blob one byte short", encodeSlice(threeRows).slice(0, -1).buffer, "name blob runs past the end of the slice"],
    ["an empty slice claiming a blob", header(0x314b5356, 1, 0, 1), "name blob runs past the end of the slice"],
  ])("refuses %s", (_what, buffer, message) => {
    expect(fail(buffer as ArrayBuffer)).toBe(message);
  });
});
