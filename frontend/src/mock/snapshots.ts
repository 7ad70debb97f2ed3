// The mock engine's snapshot store, with the native side's rules: capture of the folders within 8 levels or of
// at least 10,000,000 bytes, retention of the newest 30 unpinned, deltas against the next older snapshot of
// the same folder, and the comparison with its own deltas.
import type { DiffChange, Snapshot, SnapshotDiff, SnapshotDiffRow } from "../ipc/types";
import type { MockTree } from "./tree";

export const RETENTION = 30;
const MAX_DEPTH = 8;
const MIN_BYTES = 10_000_000;

export interface MockEntry {
  path: string;
  parent: string | null;
  alloc: number;
}

export interface StoredSnapshot {
  meta: Snapshot;
  entries: MockEntry[];
}

export function captureEntries(tree: MockTree): MockEntry[] {
  const out: MockEntry[] = [];
  const depth = new Map<number, number>();
  for (const node of tree.nodes) {
    const d = node.parent < 0 ? 0 : (depth.get(node.parent) ?? 0) + 1;
    depth.set(node.id, d);
    if (node.kind !== 1 && node.kind !== 2) continue;
    if (d > MAX_DEPTH && node.alloc < MIN_BYTES) continue;
    out.push({ path: tree.pathOf(node.id), parent: node.parent < 0 ? null : tree.pathOf(node.parent), alloc: node.alloc });
  }
  return out;
}

/** Newest scan first, the higher id first among equal scan times, each with its delta. */
export function listed(store: readonly StoredSnapshot[]): Snapshot[] {
  const list = store.map((s) => ({ ...s.meta, delta: 0 }))
    .sort((a, b) => b.scannedAt - a.scannedAt || b.id - a.id);
  list.forEach((meta, i) => {
    const older = list.slice(i + 1).find((o) => o.rootPath === meta.rootPath);
    if (older) meta.delta = meta.totalAlloc - older.totalAlloc;
  });
  return list;
}

/** Keeps the newest 30 unpinned (over every folder) and every pinned one; `spare` is never deleted. */
export function retained(store: readonly StoredSnapshot[], spare?: number): StoredSnapshot[] {
  const keep = new Set(listed(store).filter((m) => !m.pinned).slice(0, RETENTION).map((m) => m.id));
  return store.filter((s) => s.meta.pinned || keep.has(s.meta.id) || s.meta.id === spare);
}

export function compare(before: StoredSnapshot, after: StoredSnapshot): SnapshotDiff {
  const first = new Map(before.entries.map((e) => [e.path, e]));
  const second = new Map(after.entries.map((e) => [e.path, e]));
  const rows: SnapshotDiffRow[] = [];
  const parents: (string | null)[] = [];
  for (const path of new Set([...first.keys(), ...second.keys()])) {
    const was = first.get(path);
    const now = second.get(path);
    const b = was?.alloc ?? 0;
    const a = now?.alloc ?? 0;
    if (a === b) continue;
    const change: DiffChange = !was ? "added" : !now ? "removed" : a < b ? "shrank" : "grew";
    rows.push({ path, before: b, after: a, delta: a - b, ownDelta: a - b, change });
    parents.push((now ?? was)!.parent);
  }
  const byPath = new Map(rows.map((r, i) => [r.path, i]));
  rows.forEach((row, i) => {
    const parent = parents[i] === null ? undefined : byPath.get(parents[i]!);
    if (parent !== undefined) rows[parent].ownDelta -= row.delta;
  });
  const count = (c: DiffChange) => rows.filter((r) => r.change === c).length;
  const out: SnapshotDiff = {
    rootPath: after.meta.rootPath, beforeAt: before.meta.scannedAt, afterAt: after.meta.scannedAt,
    beforeTotal: before.meta.totalAlloc, afterTotal: after.meta.totalAlloc,
    grewBytes: rows.reduce((s, r) => s + Math.max(0, r.ownDelta), 0),
    shrankBytes: rows.reduce((s, r) => s + Math.max(0, -r.ownDelta), 0),
    grew: count("grew"), shrank: count("shrank"), added: count("added"), removed: count("removed"),
    rows: rows.sort((x, y) => Math.abs(y.delta) - Math.abs(x.delta) || (x.path < y.path ? -1 : x.path > y.path ? 1 : 0)),
  };
  return out;
}

/** A saved snapshot of `tree` as the native store records it. */
export function snapshotOf(tree: MockTree, id: number, createdAt: number): StoredSnapshot {
  const entries = captureEntries(tree);
  const root = tree.root;
  const rootName = tree.rootPath === "/" ? "/" : tree.rootPath.slice(tree.rootPath.lastIndexOf("/") + 1);
  return {
    meta: {
      id, rootPath: tree.rootPath, rootName, scannedAt: tree.scannedAt, createdAt, totalAlloc: root.alloc,
      totalFiles: root.files, totalDirs: root.dirs, entryCount: entries.length, pinned: false, delta: 0,
    },
    entries,
  };
}

/** Another snapshot of the same folder: `grow` adds bytes to folders (negative shrinks), `gone` removes folders
 * with everything below them, `added` puts new folders under existing ones; ancestors follow each change. */
export function changed(from: StoredSnapshot, id: number, scannedAt: number,
  changes: { grow?: Record<string, number>; gone?: string[]; added?: Record<string, number> }): StoredSnapshot {
  const root = from.meta.rootPath;
  const abs = (rel: string) => `${root}/${rel}`;
  const entries = from.entries.map((e) => ({ ...e }));
  const byPath = () => new Map(entries.map((e) => [e.path, e]));
  const lift = (path: string | null, bytes: number) => {
    const index = byPath();
    for (let at = path ? index.get(path) : undefined; at; at = at.parent ? index.get(at.parent) : undefined) at.alloc += bytes;
  };
  for (const [rel, bytes] of Object.entries(changes.grow ?? {})) lift(abs(rel), bytes);
  for (const rel of changes.gone ?? []) {
    const target = byPath().get(abs(rel));
    if (!target) continue;
    lift(target.parent, -target.alloc);
    for (let i = entries.length - 1; i >= 0; i--)
      if (entries[i].path === target.path || entries[i].path.startsWith(`${target.path}/`)) entries.splice(i, 1);
  }
  for (const [rel, bytes] of Object.entries(changes.added ?? {})) {
    const path = abs(rel);
    const parent = path.slice(0, path.lastIndexOf("/"));
    entries.push({ path, parent, alloc: 0 });
    lift(path, bytes);
  }
  const total = entries.find((e) => e.parent === null)?.alloc ?? 0;
  return {
    meta: { ...from.meta, id, scannedAt, createdAt: scannedAt + 5, totalAlloc: total, entryCount: entries.length, pinned: false },
    entries,
  };
}
