// Writes a view slice in the VSK1 layout the native side sends, for the mock engine and for tests.

export interface SliceRow {
  id: number;
  parent: number;
  alloc: number;
  files: number;
  mtime: number;
  kind: number;
  category: number;
  depth: number;
  flags: number;
  name: string;
}

const align8 = (p: number) => (p + 7) & ~7;
const WIDTHS = [4, 4, 8, 4, 4, 1, 1, 1, 1, 4, 2] as const;

export function encodeSlice(rows: readonly SliceRow[], rootIndex = 0): Uint8Array {
  const encoder = new TextEncoder();
  const names = rows.map((row) => encoder.encode(row.name).subarray(0, 65_535));
  const blobLength = names.reduce((sum, name) => sum + name.length, 0);
  const n = rows.length;
  const starts: number[] = [];
  let p = 32;
  for (const width of WIDTHS) {
    p = align8(p);
    starts.push(p);
    p += n * width;
  }
  const blobStart = align8(p);
  const bytes = new Uint8Array(blobStart + blobLength);
  const view = new DataView(bytes.buffer);
  bytes.set(encoder.encode("VSK1"), 0);
  view.setUint16(4, 1, true);
  view.setUint32(8, n, true);
  view.setUint32(12, blobLength, true);
  view.setUint32(16, rootIndex, true);
  let offset = 0;
  rows.forEach((row, i) => {
    view.setUint32(starts[0] + 4 * i, row.id >>> 0, true);
    view.setInt32(starts[1] + 4 * i, row.parent, true);
    view.setFloat64(starts[2] + 8 * i, row.alloc, true);
    view.setUint32(starts[3] + 4 * i, row.files, true);
    view.setUint32(starts[4] + 4 * i, row.mtime, true);
    view.setUint8(starts[5] + i, row.kind);
    view.setUint8(starts[6] + i, row.category);
    view.setUint8(starts[7] + i, row.depth);
    view.setUint8(starts[8] + i, row.flags);
    view.setUint32(starts[9] + 4 * i, offset, true);
    view.setUint16(starts[10] + 2 * i, names[i].length, true);
    bytes.set(names[i], blobStart + offset);
    offset += names[i].length;
  });
  return bytes;
}
