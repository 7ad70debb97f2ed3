// Reads a view slice (the VSK1 columnar buffer) by laying typed views over it; copies nothing,
// and decodes a row's name only when asked.

export const SLICE_MAGIC = 0x314b5356; // "VSK1" read little-endian
export const SLICE_VERSION = 1;
export const HEADER_BYTES = 32;
/** Id of a row that stands for smaller items folded together; never a real node. */
export const REMAINDER_ID = 0xffffffff;

export const Kind = { File: 0, Dir: 1, Package: 2, Symlink: 3, Synthetic: 4 } as const;
export type Kind = (typeof Kind)[keyof typeof Kind];

export const Flags = {
  Hidden: 1,
  Unreadable: 2,
  HardlinkDup: 4,
  Clone: 8,
  ProtectedBlock: 16,
  ProtectedWarn: 32,
  Compressed: 64,
  Partial: 128,
} as const;

export interface ViewSlice {
  count: number;
  rootIndex: number;
  ids: Uint32Array;
  parents: Int32Array;
  alloc: Float64Array;
  files: Uint32Array;
  mtime: Uint32Array;
  kind: Uint8Array;
  category: Uint8Array;
  depth: Uint8Array;
  flags: Uint8Array;
  nameOffset: Uint32Array;
  nameLength: Uint16Array;
  names: Uint8Array;
}

export class SliceError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "SliceError";
  }
}

type Column = [key: keyof ViewSlice, width: number, make: (b: ArrayBuffer, at: number, n: number) => ArrayBufferView];

const COLUMNS: readonly Column[] = [
  ["ids", 4, (b, at, n) => new Uint32Array(b, at, n)],
  ["parents", 4, (b, at, n) => new Int32Array(b, at, n)],
  ["alloc", 8, (b, at, n) => new Float64Array(b, at, n)],
  ["files", 4, (b, at, n) => new Uint32Array(b, at, n)],
  ["mtime", 4, (b, at, n) => new Uint32Array(b, at, n)],
  ["kind", 1, (b, at, n) => new Uint8Array(b, at, n)],
  ["category", 1, (b, at, n) => new Uint8Array(b, at, n)],
  ["depth", 1, (b, at, n) => new Uint8Array(b, at, n)],
  ["flags", 1, (b, at, n) => new Uint8Array(b, at, n)],
  ["nameOffset", 4, (b, at, n) => new Uint32Array(b, at, n)],
  ["nameLength", 2, (b, at, n) => new Uint16Array(b, at, n)],
];

const align8 = (p: number) => (p + 7) & ~7;

/** Checks the buffer and returns views over its columns; throws a SliceError with the reason. */
export function parseSlice(buffer: ArrayBuffer): ViewSlice {
  const n = buffer.byteLength;
  if (n < HEADER_BYTES) throw new SliceError(`slice is ${n} bytes, shorter than its header`);
  const header = new DataView(buffer, 0, HEADER_BYTES);
  const magic = header.getUint32(0, true);
  if (magic !== SLICE_MAGIC) throw new SliceError(`bad magic 0x${magic.toString(16)}`);
  const version = header.getUint16(4, true);
  if (version !== SLICE_VERSION) throw new SliceError(`slice version ${version}, expected 1`);
  const count = header.getUint32(8, true);
  const blobLength = header.getUint32(12, true);
  const rootIndex = header.getUint32(16, true);

  const starts: number[] = [];
  let p = HEADER_BYTES;
  for (const [, width] of COLUMNS) {
    p = align8(p);
    starts.push(p);
    p += count * width;
    if (p > n) throw new SliceError(`slice is truncated: needed ${p}, have ${n}`);
  }
  const blobStart = align8(p);
  if (blobStart + blobLength > n) throw new SliceError("name blob runs past the end of the slice");

  const slice = { count, rootIndex, names: new Uint8Array(buffer, blobStart, blobLength) } as Record<string, unknown>;
  COLUMNS.forEach(([key, , make], column) => {
    slice[key] = make(buffer, starts[column], count);
  });
  const view = slice as unknown as ViewSlice;
  // The rows must form the tree the writer makes (a parent before its children) and name only their own bytes,
  // or a view walking them would read past the slice or go round in circles.
  if (count > 0 && rootIndex >= count) throw new SliceError(`root row ${rootIndex} of ${count} rows`);
  for (let row = 0; row < count; row++) {
    const parent = view.parents[row];
    if (parent < -1 || parent >= row) throw new SliceError(`row ${row} has parent ${parent}`);
    if (view.nameOffset[row] + view.nameLength[row] > blobLength)
      throw new SliceError(`name of row ${row} runs past the name blob`);
  }
  return view;
}

const decoder = new TextDecoder("utf-8");

/** The row's name; invalid UTF-8 comes out as replacement characters. */
export function sliceName(slice: ViewSlice, row: number): string {
  const start = slice.nameOffset[row];
  const length = slice.nameLength[row];
  if (start === undefined || length === undefined) return "";
  return decoder.decode(slice.names.subarray(start, start + length));
}

/** A remainder row is drawn but can be neither selected nor opened. */
export const isRemainderRow = (slice: ViewSlice, row: number): boolean => slice.ids[row] === REMAINDER_ID;
