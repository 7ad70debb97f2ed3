// The mock engine's made-up size tree and the tree queries over it, with the native side's shapes.
// Small (a few thousand nodes), so every query simply walks it.
import type { AgeSummary, NodeDetails, NodeRow, SizeHistogram, TopMode } from "../ipc/types";
import { AGE_BUCKET_LABELS } from "../settings/vocabulary";
import type { SliceRow } from "./slice_writer";

export const REMAINDER_ID = 0xffffffff;

export interface MockNode {
  id: number;
  parent: number;
  name: string;
  kind: number;
  category: number;
  alloc: number;
  logical: number;
  files: number;
  dirs: number;
  mtime: number;
  flags: number;
  children: number[];
  removed: boolean;
}

/** Deterministic numbers, so every page load sees the same tree. */
export function random(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const EXT: [string, number][] = [
  ["mov", 0], ["mp4", 0], ["jpg", 1], ["heic", 1], ["png", 1], ["swift", 2], ["ts", 2], ["o", 2], ["mp3", 3], ["m4a", 3],
  ["pdf", 4], ["docx", 4], ["txt", 4], ["app", 5], ["zip", 6], ["dmg", 6], ["plist", 7], ["log", 7], ["dat", 8], ["bin", 8],
];

interface FolderPlan {
  name: string;
  files: number;
  exts: string[];
  scale: number;
  sub?: FolderPlan[];
  hidden?: boolean;
}

const HOME_PLAN: FolderPlan[] = [
  { name: "Movies", files: 18, exts: ["mov", "mp4"], scale: 9e8, sub: [{ name: "Final Cut Projects", files: 12, exts: ["mov", "dat"], scale: 1.5e9 }] },
  { name: "Pictures", files: 30, exts: ["jpg", "heic", "png"], scale: 6e6, sub: [
    { name: "Photos Library.photoslibrary", files: 60, exts: ["heic", "jpg"], scale: 4e6 },
    { name: "Screenshots", files: 40, exts: ["png"], scale: 1.5e6 },
  ] },
  { name: "Music", files: 40, exts: ["mp3", "m4a"], scale: 8e6, sub: [{ name: "GarageBand", files: 8, exts: ["dat", "m4a"], scale: 6e7 }] },
  { name: "Documents", files: 50, exts: ["pdf", "docx", "txt", "zip"], scale: 2e6, sub: [
    { name: "Taxes", files: 14, exts: ["pdf"], scale: 9e5 },
    { name: "Archive", files: 10, exts: ["zip", "dmg"], scale: 2e8 },
  ] },
  { name: "Downloads", files: 35, exts: ["dmg", "zip", "pdf", "jpg", "mov"], scale: 9e7 },
  { name: "Desktop", files: 20, exts: ["png", "pdf", "txt"], scale: 3e6 },
  { name: "Developer", files: 6, exts: ["txt"], scale: 4e4, sub: [
    { name: "quill-app", files: 40, exts: ["swift", "ts", "o"], scale: 3e5, sub: [
      { name: "node_modules", files: 120, exts: ["ts", "txt"], scale: 2e5 },
      { name: "build", files: 30, exts: ["o", "bin"], scale: 4e6 },
    ] },
    { name: "notes-web", files: 30, exts: ["ts", "txt"], scale: 1e5, sub: [{ name: "node_modules", files: 90, exts: ["ts"], scale: 2e5 }] },
  ] },
  { name: "Library", files: 4, exts: ["plist"], scale: 1e4, sub: [
    { name: "Caches", files: 30, exts: ["dat", "bin"], scale: 3e7 },
    { name: "Logs", files: 25, exts: ["log"], scale: 4e6 },
    { name: "Application Support", files: 20, exts: ["dat", "plist"], scale: 5e7 },
    { name: "Developer", files: 4, exts: ["dat"], scale: 1e6, sub: [
      { name: "Xcode", files: 30, exts: ["dat", "o"], scale: 1.2e8 },
      { name: "CoreSimulator", files: 15, exts: ["dat"], scale: 6e8 },
    ] },
    { name: "Containers", files: 20, exts: ["dat", "plist"], scale: 2e7 },
  ] },
  { name: ".Trash", files: 12, exts: ["dmg", "zip", "jpg"], scale: 5e7, hidden: true },
  { name: ".cache", files: 10, exts: ["bin"], scale: 3e8, hidden: true },
];

const category = (ext: string) => EXT.find(([e]) => e === ext)?.[1] ?? 8;

export class MockTree {
  readonly nodes: MockNode[] = [];
  readonly rootPath: string;
  readonly scannedAt: number;

  constructor(rootPath: string, scannedAt: number, seed = 7) {
    this.rootPath = rootPath.replace(/\/+$/, "") || "/";
    this.scannedAt = scannedAt;
    const rand = random(seed);
    const rootName = this.rootPath === "/" ? "Computer" : this.rootPath.slice(this.rootPath.lastIndexOf("/") + 1);
    const root = this.add(-1, rootName, 1, 8, 0, scannedAt);
    const plan = this.rootPath.startsWith("/Users/") || this.rootPath === "/" ? HOME_PLAN : HOME_PLAN.slice(0, 4);
    const grow = (parent: number, folders: FolderPlan[], depth: number) => {
      for (const folder of folders) {
        const kind = folder.name.endsWith(".photoslibrary") ? 2 : 1;
        const dir = this.add(parent, folder.name, kind, 8, folder.hidden ? 1 : 0, scannedAt - Math.floor(rand() * 400 * 86400));
        for (let i = 0; i < folder.files; i++) {
          const ext = folder.exts[Math.floor(rand() * folder.exts.length)];
          const bytes = Math.max(4096, Math.round(folder.scale * Math.exp((rand() - 0.5) * 3)) & ~4095);
          const age = Math.floor(Math.pow(rand(), 2.2) * 1200 * 86400);
          const file = this.add(dir, `${fileStem(folder.name, i, rand)}.${ext}`, 0, category(ext), 0, scannedAt - age);
          this.nodes[file].alloc = bytes;
          this.nodes[file].logical = Math.round(bytes * 0.97);
          this.nodes[file].files = 1;
        }
        if (folder.sub && depth < 6) grow(dir, folder.sub, depth + 1);
      }
    };
    grow(root, plan, 1);
    this.finalize(0);
  }

  private add(parent: number, name: string, kind: number, category: number, flags: number, mtime: number): number {
    const id = this.nodes.length;
    this.nodes.push({ id, parent, name, kind, category, alloc: 0, logical: 0, files: 0, dirs: 0, mtime, flags, children: [], removed: false });
    if (parent >= 0) this.nodes[parent].children.push(id);
    return id;
  }

  /** Sums sizes into folders, picks each folder's dominant category and orders children by size. */
  private finalize(id: number): void {
    const node = this.nodes[id];
    if (node.kind === 0) return;
    const byCategory = new Array(9).fill(0);
    node.alloc = node.logical = node.files = node.dirs = 0;
    for (const child of node.children) {
      this.finalize(child);
      const c = this.nodes[child];
      node.alloc += c.alloc;
      node.logical += c.logical;
      node.files += c.files;
      node.dirs += c.dirs + (c.kind === 0 ? 0 : 1);
      node.mtime = Math.max(node.mtime, c.mtime);
      byCategory[c.category] += c.alloc;
    }
    node.category = byCategory.indexOf(Math.max(...byCategory));
    if (node.alloc === 0) node.category = 8;
    node.children.sort((a, b) => this.nodes[b].alloc - this.nodes[a].alloc || a - b);
  }

  get root(): MockNode {
    return this.nodes[0];
  }

  has(id: number): boolean {
    return Number.isInteger(id) && id >= 0 && id < this.nodes.length && !this.nodes[id].removed;
  }

  pathOf(id: number): string {
    const names: string[] = [];
    for (let at = id; at > 0; at = this.nodes[at].parent) names.push(this.nodes[at].name);
    const tail = names.reverse().join("/");
    if (!tail) return this.rootPath;
    return this.rootPath === "/" ? `/${tail}` : `${this.rootPath}/${tail}`;
  }

  idOf(path: string): number | null {
    const clean = path.replace(/\/+$/, "") || "/";
    if (clean === this.rootPath) return 0;
    const prefix = this.rootPath === "/" ? "/" : `${this.rootPath}/`;
    if (!clean.startsWith(prefix)) return null;
    let at = 0;
    for (const part of clean.slice(prefix.length).split("/")) {
      const next = this.nodes[at].children.find((c) => this.nodes[c].name === part && !this.nodes[c].removed);
      if (next === undefined) return null;
      at = next;
    }
    return at;
  }

  liveChildren(id: number): number[] {
    return this.nodes[id].children.filter((c) => !this.nodes[c].removed);
  }

  /** Every live node below `id` (not `id` itself), depth first. */
  descendants(id: number): number[] {
    const out: number[] = [];
    const stack = [...this.liveChildren(id)].reverse();
    while (stack.length) {
      const at = stack.pop()!;
      out.push(at);
      stack.push(...[...this.liveChildren(at)].reverse());
    }
    return out;
  }

  row(id: number): NodeRow {
    const node = this.nodes[id];
    const byCategory = new Array(9).fill(0);
    if (node.kind === 0) byCategory[node.category] = node.alloc;
    else for (const d of this.descendants(id)) if (this.nodes[d].kind === 0) byCategory[this.nodes[d].category] += this.nodes[d].alloc;
    const topCats = byCategory
      .map((bytes, cat) => [cat, bytes])
      .filter(([, bytes]) => bytes > 0)
      .sort((a, b) => b[1] - a[1])
      .slice(0, 3)
      .map(([cat]) => cat);
    return {
      id,
      name: node.name,
      path: this.pathOf(id),
      kind: node.kind,
      category: node.category,
      alloc: node.alloc,
      files: node.files,
      dirs: node.dirs,
      mtime: node.mtime,
      flags: node.flags,
      share: this.root.alloc > 0 ? node.alloc / this.root.alloc : 0,
      topCats,
      hasChildren: this.liveChildren(id).length > 0,
    };
  }

  /** Takes a subtree out, subtracting its sizes from every ancestor; returns the bytes taken. */
  remove(id: number): number {
    if (!this.has(id) || id === 0) return 0;
    const node = this.nodes[id];
    node.removed = true;
    this.adjust(node.parent, -node.alloc, -node.logical, -node.files, -(node.dirs + (node.kind === 0 ? 0 : 1)));
    return node.alloc;
  }

  /** Puts a removed subtree back, as undo does. */
  restore(id: number): void {
    const node = this.nodes[id];
    if (!node?.removed) return;
    node.removed = false;
    this.adjust(node.parent, node.alloc, node.logical, node.files, node.dirs + (node.kind === 0 ? 0 : 1));
  }

  private adjust(from: number, alloc: number, logical: number, files: number, dirs: number): void {
    for (let at = from; at >= 0; at = this.nodes[at].parent) {
      const n = this.nodes[at];
      n.alloc = Math.max(0, n.alloc + alloc);
      n.logical = Math.max(0, n.logical + logical);
      n.files = Math.max(0, n.files + files);
      n.dirs = Math.max(0, n.dirs + dirs);
      n.children.sort((a, b) => this.nodes[b].alloc - this.nodes[a].alloc || a - b);
    }
  }

  /** Best-first expansion within the depth and row budget, like the native slice. */
  slice(root: number, depth: number, maxNodes = 6000, minFraction = 0.0005): SliceRow[] {
    if (!this.has(root)) return [];
    const limit = Math.min(12, Math.max(1, Math.trunc(depth)));
    const minBytes = Math.max(0, minFraction) * this.root.alloc;
    const budget = Math.max(16, maxNodes);
    const rows: SliceRow[] = [];
    const push = (id: number, parent: number, d: number) => {
      const n = this.nodes[id];
      rows.push({ id, parent, alloc: n.alloc, files: n.files, mtime: n.mtime, kind: n.kind, category: n.category, depth: d, flags: n.flags, name: n.name });
      return rows.length - 1;
    };
    const pending: { id: number; row: number; depth: number }[] = [{ id: root, row: push(root, -1, 0), depth: 0 }];
    const cuts: { sum: number; row: number; count: number; depth: number }[] = [];
    while (pending.length) {
      let best = 0;
      for (let i = 1; i < pending.length; i++) {
        const a = this.nodes[pending[i].id];
        const b = this.nodes[pending[best].id];
        if (a.alloc > b.alloc || (a.alloc === b.alloc && a.id > b.id)) best = i;
      }
      const { id, row, depth: d } = pending.splice(best, 1)[0];
      if (d >= limit) continue;
      let sum = 0;
      let count = 0;
      for (const child of this.liveChildren(id)) {
        const c = this.nodes[child];
        if (c.alloc < minBytes || rows.length >= budget) {
          sum += c.alloc;
          count += 1;
          continue;
        }
        const at = push(child, row, d + 1);
        if (c.kind === 1 || c.kind === 2) pending.push({ id: child, row: at, depth: d + 1 });
      }
      if (count > 0) cuts.push({ sum, row, count, depth: d + 1 });
    }
    for (const cut of cuts) {
      if (cut.sum <= 0) continue;
      rows.push({
        id: REMAINDER_ID, parent: cut.row, alloc: cut.sum, files: cut.count, mtime: this.root.mtime, kind: 4, category: 8,
        depth: cut.depth, flags: 0, name: cut.count === 1 ? "1 smaller item" : `${cut.count} smaller items`,
      });
    }
    return rows;
  }

  children(id: number, offset = 0, limit = 500, sort = "size"): NodeRow[] {
    const ids = this.liveChildren(id);
    const n = (i: number) => this.nodes[i];
    if (sort === "name") ids.sort((a, b) => n(a).name.localeCompare(n(b).name));
    else if (sort === "modified") ids.sort((a, b) => n(b).mtime - n(a).mtime);
    else if (sort === "files") ids.sort((a, b) => n(b).files - n(a).files);
    return ids.slice(offset, offset + limit).map((i) => this.row(i));
  }

  details(id: number): NodeDetails {
    const node = this.nodes[id];
    const parent = node.parent >= 0 ? this.nodes[node.parent] : null;
    const largest = node.kind === 0 ? [] : this.top(id, "files", 5);
    const kindLabel = ["File", "Folder", "Package", "Alias", "Other"][node.kind] ?? "Other";
    return {
      row: this.row(id),
      logical: node.logical,
      compressed: 0,
      ofParent: parent && parent.alloc > 0 ? node.alloc / parent.alloc : 1,
      ctime: node.mtime - 86400 * 3,
      parent: parent ? parent.id : null,
      largest,
      kindLabel,
      unreadable: false,
    };
  }

  top(root: number, mode: TopMode, limit = 200): NodeRow[] {
    const pool =
      mode === "inFolder"
        ? this.liveChildren(root)
        : this.descendants(root).filter((i) => (mode === "files" ? this.nodes[i].kind === 0 : this.nodes[i].kind !== 0));
    return pool
      .sort((a, b) => this.nodes[b].alloc - this.nodes[a].alloc || a - b)
      .slice(0, limit)
      .map((i) => this.row(i));
  }

  ages(root: number, staleMinBytes = 25_000_000, staleMinDays = 365): AgeSummary {
    const files = this.descendants(root).filter((i) => this.nodes[i].kind === 0);
    const limits = [7, 30, 91, 365, 730, Infinity];
    const bucketBytes = new Array(6).fill(0);
    const months = new Map<string, { year: number; month: number; bytes: number }>();
    let total = 0;
    for (const i of files) {
      const n = this.nodes[i];
      total += n.alloc;
      const days = (this.scannedAt - n.mtime) / 86400;
      bucketBytes[limits.findIndex((l) => days <= l)] += n.alloc;
      const date = new Date(n.mtime * 1000);
      const key = `${date.getUTCFullYear()}-${date.getUTCMonth() + 1}`;
      const cell = months.get(key) ?? { year: date.getUTCFullYear(), month: date.getUTCMonth() + 1, bytes: 0 };
      cell.bytes += n.alloc;
      months.set(key, cell);
    }
    const stale = files
      .filter((i) => this.nodes[i].alloc >= staleMinBytes && (this.scannedAt - this.nodes[i].mtime) / 86400 >= staleMinDays)
      .sort((a, b) => this.nodes[b].alloc - this.nodes[a].alloc)
      .map((i) => this.row(i));
    const cells = [...months.values()].sort((a, b) => a.year - b.year || a.month - b.month);
    return {
      buckets: AGE_BUCKET_LABELS.map((label, i) => ({ label, bytes: bucketBytes[i], share: total > 0 ? bucketBytes[i] / total : 0 })),
      months: cells,
      stale,
      staleBytes: stale.reduce((s, r) => s + r.alloc, 0),
      busiestMonth: cells.reduce<(typeof cells)[number] | null>((best, c) => (!best || c.bytes > best.bytes ? c : best), null),
      total,
    };
  }

  histogram(root: number): SizeHistogram {
    const sizes = this.descendants(root).filter((i) => this.nodes[i].kind === 0).map((i) => this.nodes[i]);
    const bins = Array.from({ length: 12 }, (_, i) => ({ lo: i === 0 ? 0 : 4 ** (i + 5), hi: 4 ** (i + 6), files: 0, bytes: 0, byCategory: new Array(9).fill(0) }));
    for (const n of sizes) {
      const bin = bins.find((b) => n.alloc < b.hi) ?? bins[bins.length - 1];
      bin.files += 1;
      bin.bytes += n.alloc;
      bin.byCategory[n.category] += n.alloc;
    }
    const sorted = sizes.map((n) => n.alloc).sort((a, b) => a - b);
    const bytes = sorted.reduce((s, v) => s + v, 0);
    let run = 0;
    const medianByte = sorted.find((v) => (run += v) >= bytes / 2) ?? 0;
    return { bins, files: sorted.length, bytes, medianFile: sorted[Math.floor(sorted.length / 2)] ?? 0, medianByte };
  }

  find(queryText: string, limit = 200): NodeRow[] {
    const query = queryText.trim().toLowerCase();
    if (!query) return [];
    const pattern = /[*?]/.test(query)
      ? new RegExp(`^${query.replace(/[.+^${}()|[\]\\]/g, "\\$&").replace(/\*/g, ".*").replace(/\?/g, ".")}$`)
      : null;
    return this.descendants(0)
      .filter((i) => {
        const name = this.nodes[i].name.toLowerCase();
        return pattern ? pattern.test(name) : name.includes(query);
      })
      .sort((a, b) => this.nodes[b].alloc - this.nodes[a].alloc)
      .slice(0, limit)
      .map((i) => this.row(i));
  }

  ancestors(id: number): number[] {
    const out: number[] = [];
    for (let at = id; at >= 0; at = this.nodes[at].parent) out.push(at);
    return out.reverse();
  }

  typeBytes(): number[] {
    const out = new Array(9).fill(0);
    for (const i of this.descendants(0)) if (this.nodes[i].kind === 0) out[this.nodes[i].category] += this.nodes[i].alloc;
    return out;
  }
}

const STEMS = ["IMG", "Project", "Report", "Backup", "Export", "Clip", "Track", "Invoice", "Notes", "Draft", "Render", "Session"];
function fileStem(folder: string, i: number, rand: () => number): string {
  if (folder === "node_modules") return `${["react", "lodash", "esbuild", "typescript", "vite", "zod"][i % 6]}-${i}`;
  return `${STEMS[Math.floor(rand() * STEMS.length)]} ${String(1000 + i)}`;
}
