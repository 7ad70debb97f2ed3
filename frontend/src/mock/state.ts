// The mock engine's state: the made-up data of the native shapes, what the page asked to change for the life of
// the page, and the helpers the answers share (plans, runs, streams of timed channel messages). The answers
// themselves live per feature under handlers/ and reach everything here.
import type { Args } from "../ipc/transport";
import type * as T from "../ipc/types";
import * as F from "./fixtures";
import type { StoredSnapshot } from "./snapshots";
import { MockTree } from "./tree";
import { DAY, engineError, nowSeconds, wait, type Channel } from "./shared";

export interface MockSwitches {
  /** A first start: nothing scanned before, no history, Full Disk Access not granted yet. */
  fresh: boolean;
  /** A start after an earlier scan: its summary is stored, but no tree is in memory. */
  reopened: boolean;
  /** How long a scan takes, in milliseconds. */
  scanMs: number;
  /** Delay of every answer, in milliseconds. */
  latencyMs: number;
  /** Factor on the timing of streamed messages ("quindle.mock.pace"); 0 plays them at once. */
  pace: number;
}

export function readSwitches(storage: Pick<Storage, "getItem"> | null): MockSwitches {
  const get = (key: string) => {
    try {
      return storage?.getItem(`quindle.mock.${key}`) ?? null;
    } catch {
      return null;
    }
  };
  const flag = (key: string) => ["1", "true", "yes"].includes((get(key) ?? "").toLowerCase());
  const number = (key: string, fallback: number) => {
    const value = Number(get(key));
    return get(key) !== null && Number.isFinite(value) && value >= 0 ? value : fallback;
  };
  return { fresh: flag("fresh"), reopened: flag("reopened"), scanMs: number("scanMs", 2400), latencyMs: number("latencyMs", 12), pace: number("pace", 1) };
}

const NO_TREE = { code: "no_tree", message: "Nothing has been scanned yet." };
const UNKNOWN_NODE = { code: "unknown_node", message: "That item is no longer part of the current scan." };

interface Removed {
  path: string;
  nodeId: number | null;
  held: boolean;
}

interface Run {
  readonly cancelled: boolean;
  end(): void;
}

/** A cancel reaches the runs of its kind in progress when it arrives, never one begun after it (as in the engine). */
class Cancels {
  private live = new Map<string, Set<{ cancelled: boolean }>>();

  add(kind: string): void {
    for (const run of this.live.get(kind) ?? []) run.cancelled = true;
  }

  begin(kind: string): Run {
    const run = { cancelled: false };
    const runs = this.live.get(kind) ?? new Set();
    runs.add(run);
    this.live.set(kind, runs);
    return { get cancelled() { return run.cancelled; }, end: () => void runs.delete(run) };
  }
}

export class MockState {
  tree: MockTree | null = null;
  scanId = 0;
  scanTimer: ReturnType<typeof setTimeout> | null = null;
  lastScan: T.LastScan | null = null;
  transactions: T.Transaction[] = [];
  removed = new Map<string, Removed[]>();
  gonePaths = new Set<string>();
  /** Firefox counts as open for the first reading of the traces, then as quit (so "Check again" finds it closed). */
  firefoxReads = 0;
  snapshots: StoredSnapshot[] = [];
  fda: boolean;
  loginItem = false;
  watch: T.WatchState = F.emptyWatch();
  drives = F.volumes(0).filter((v) => v.isRemovable);
  lastRun = new Map<string, number>();
  timers = new Map<string, ReturnType<typeof setInterval>>();
  cancelled = new Cancels();
  readonly switches: MockSwitches;

  constructor(switches: MockSwitches) {
    this.switches = switches;
    this.fda = !switches.fresh;
    const now = nowSeconds();
    if (!switches.fresh) this.seedHistory(now);
    if (!switches.fresh) this.snapshots = F.snapshotHistory(now);
    if (switches.reopened) {
      const earlier = new MockTree(F.HOME, now - 2 * DAY);
      this.lastScan = { summary: this.summaryOf(earlier, 0, 3100), savedAt: now - 2 * DAY, findings: null };
    }
  }

  wait(ms: number): Promise<void> {
    return wait(ms * this.switches.pace);
  }

  gone = (path: string): boolean => {
    for (const p of this.gonePaths) if (path === p || path.startsWith(`${p}/`)) return true;
    return false;
  };

  /** The entries of the scanned home's Trash, as the quick scan lists them; none before a scan. */
  trashEntries(): { path: string; bytes: number }[] | null {
    const trash = this.tree?.idOf(`${F.HOME}/.Trash`) ?? null;
    if (trash === null || !this.tree) return null;
    return this.tree.liveChildren(trash).map((id) => ({ path: this.tree!.pathOf(id), bytes: this.tree!.nodes[id].alloc }));
  }

  easyWins(a: Args): T.EasyWinGroup[] {
    const tree = this.needTree();
    const exclusions = ((a.exclusions as string[] | null) ?? []).map((e) => e.replace(/\/+$/, "")).filter(Boolean);
    const nodes = tree.descendants(0).map((id) => ({ id, path: tree.pathOf(id), name: tree.nodes[id].name, kind: tree.nodes[id].kind,
      category: tree.nodes[id].category, alloc: tree.nodes[id].alloc }))
      .filter((n) => !exclusions.some((e) => n.path === e || n.path.startsWith(`${e}/`)));
    return F.easyWins(nodes, (id) => tree.row(id), F.HOME, a.largeMediaBytes == null ? 100_000_000 : Number(a.largeMediaBytes), nowSeconds());
  }

  needTree(): MockTree {
    if (!this.tree) throw NO_TREE;
    return this.tree;
  }

  node(args: Args, key = "id"): [MockTree, number] {
    const tree = this.needTree();
    const id = Number(args[key]);
    if (!tree.has(id)) throw UNKNOWN_NODE;
    return [tree, id];
  }

  summaryOf(tree: MockTree, scanId: number, elapsedMs: number): T.TreeSummary {
    const root = tree.root;
    const ages = tree.ages(0);
    return {
      scanId, root: 0, rootName: root.name, rootPath: tree.rootPath, bytes: root.alloc, logical: root.logical, compressed: 0,
      files: root.files, dirs: root.dirs, nodes: tree.nodes.filter((n) => !n.removed).length, errors: 3, partial: false,
      elapsedMs, scannedAt: tree.scannedAt, volume: F.volumes(0)[0], typeBytes: tree.typeBytes(), ageBytes: ages.buckets.map((b) => b.bytes),
    };
  }

  seedHistory(now: number): void {
    const item = (path: string, bytes: number, category: string, held: boolean): T.TxItem => ({
      path, category, bytesPlanned: bytes, disposition: held ? "hold" : "remove", outcome: held ? "held" : "removed", bytesDone: bytes,
      heldAt: held ? `${F.HOME}/.Trash/.Quindle Recovery/tx-seed/0/${path.slice(path.lastIndexOf("/") + 1)}` : null,
      error: null, reason: held ? "Kept in Recovery so you can put it back." : "Rebuilds itself, so it is deleted.",
    });
    this.transactions = [
      this.finishTx(this.newTx("cleanup", "Junk Cleanup", now - 3 * DAY), [
        item(`${F.HOME}/Library/Caches/com.apple.dt.Xcode`, 1_400_000_000, "App caches", false),
        item(`${F.HOME}/Downloads/OldInstaller.dmg`, 640_000_000, "Installers", true),
      ]),
      this.finishTx(this.newTx("spacelens", "Divuv Uzuv cleanup", now - 9 * DAY), [item(`${F.HOME}/Movies/Old Export.mov`, 2_300_000_000, "Video", true)]),
    ];
    this.transactions[1].id = "tx-seed2";
    this.transactions[0].id = "tx-seed1";
  }

  newTx(module: string, label: string, startedAt = nowSeconds()): T.Transaction {
    return {
      id: `tx-${(BigInt(Date.now()) * 1_000_000n + BigInt(Math.floor(Math.random() * 1e6))).toString(16)}`,
      module, label, startedAt, completedAt: null, status: "cleaning", items: [], bytesPlanned: 0, bytesRemoved: 0, bytesHeld: 0,
      bytesFailed: 0, freeBefore: [{ mount: "/", free: F.volumes(0)[0].free }], freeAfter: [], cancelled: false, interrupted: false,
    };
  }

  finishTx(tx: T.Transaction, items: T.TxItem[]): T.Transaction {
    tx.items = items;
    tx.completedAt = tx.startedAt + 4;
    this.recount(tx);
    const failed = items.some((i) => i.outcome === "failed" || i.outcome === "pending");
    const done = items.some((i) => i.outcome === "removed" || i.outcome === "held");
    tx.status = !failed ? "completed" : done ? "partial" : "failed";
    tx.freeAfter = [{ mount: "/", free: F.volumes(0)[0].free + tx.bytesRemoved + tx.bytesHeld }];
    return tx;
  }

  recount(tx: T.Transaction): void {
    const sum = (pick: (i: T.TxItem) => boolean) => tx.items.filter(pick).reduce((s, i) => s + i.bytesDone, 0);
    tx.bytesPlanned = tx.items.reduce((s, i) => s + i.bytesPlanned, 0);
    tx.bytesRemoved = sum((i) => i.outcome === "removed");
    tx.bytesHeld = sum((i) => i.outcome === "held");
    tx.bytesFailed = tx.items.filter((i) => i.outcome === "failed" || i.outcome === "pending").reduce((s, i) => s + i.bytesPlanned, 0);
  }

  verdict(path: string): T.Verdict {
    const clean = path.replace(/\/+$/, "") || "/";
    if (["/", "/System", "/Library", "/Applications", "/Users", F.HOME].includes(clean) || clean.startsWith("/System/"))
      return { path, kind: "block", reason: "The system needs this to run, so Quindle never removes it." };
    if (clean === `${F.HOME}/Documents` || clean === `${F.HOME}/Desktop` || clean.startsWith(`${F.HOME}/Library/Mobile Documents`))
      return { path, kind: "warn", reason: "This holds your own files. Check it before it goes." };
    return { path, kind: "allow", reason: null };
  }

  plan(items: T.PlanItem[], options: T.PlanOptions = {}): T.TxItem[] {
    return items.map((it) => {
      const v = this.verdict(it.path);
      const rebuilds = /\/(Caches|Logs|DerivedData|node_modules)(\/|$)/.test(it.path);
      const disposition: T.Disposition =
        v.kind === "block" ? "skip" : options.holdEverything ? "hold" : options.permanent || rebuilds ? "remove" : "hold";
      const reason =
        disposition === "skip" ? v.reason! : disposition === "hold" ? "Kept in Recovery so you can put it back." : rebuilds ? "Rebuilds itself, so it is deleted." : "You chose to delete it for good.";
      return { path: it.path, category: it.category, bytesPlanned: it.bytes, disposition, outcome: "pending", bytesDone: 0, heldAt: null, error: null, reason };
    });
  }

  /** Takes a path out of every list: the tree, the junk, the apps; remembered for undo. */
  takeAway(txId: string, path: string, held: boolean): number {
    const nodeId = this.tree?.idOf(path) ?? null;
    const bytes = nodeId !== null && this.tree ? this.tree.remove(nodeId) : 0;
    this.gonePaths.add(path);
    const list = this.removed.get(txId) ?? [];
    list.push({ path, nodeId, held });
    this.removed.set(txId, list);
    return bytes;
  }

  async runCleanup(args: Args): Promise<T.Transaction> {
    const channel = args.onEvent as Channel | undefined;
    const send = (m: unknown) => channel?.onmessage(m);
    const items = this.plan((args.items as T.PlanItem[]) ?? [], (args.options as T.PlanOptions) ?? {});
    const tx = this.newTx(String(args.module ?? "cleanup"), String(args.label ?? "Cleanup"));
    tx.items = items;
    const run = this.cancelled.begin("cleanup");
    send({ event: "started", data: { total: items.length } });
    for (const [index, item] of items.entries()) {
      if (run.cancelled) {
        tx.cancelled = true;
        break;
      }
      await this.wait(Math.min(120, 30 + item.bytesPlanned / 1e8));
      if (item.disposition === "skip") item.outcome = "skipped";
      else if (this.gone(item.path)) {
        item.outcome = "skipped";
        item.error = "It was already gone.";
      } else {
        const measured = this.takeAway(tx.id, item.path, item.disposition === "hold");
        item.bytesDone = measured || item.bytesPlanned;
        item.outcome = item.disposition === "hold" ? "held" : "removed";
        if (item.outcome === "held") item.heldAt = `${F.HOME}/.Trash/.Quindle Recovery/${tx.id}/${index}/${item.path.slice(item.path.lastIndexOf("/") + 1)}`;
      }
      send({ event: "item", data: { index, item: structuredClone(item) } });
    }
    run.end();
    tx.status = "verifying";
    send({ event: "verifying" });
    await this.wait(80);
    this.finishTx(tx, items);
    tx.completedAt = nowSeconds();
    this.transactions.unshift(tx);
    send({ event: "done", data: structuredClone(tx) });
    return tx;
  }

  undo(id: string): T.Transaction {
    const tx = this.transactions.find((t) => t.id === id);
    if (!tx) throw engineError("That clean is not in the history.");
    const held = tx.items.filter((i) => i.outcome === "held");
    if (held.length === 0) return tx;  // as the engine: nothing held, nothing to put back and nothing wrong
    for (const item of held) {
      item.outcome = "restored";
      item.heldAt = null;
      this.gonePaths.delete(item.path);
      for (const r of this.removed.get(tx.id) ?? []) if (r.path === item.path && r.nodeId !== null) this.tree?.restore(r.nodeId);
    }
    tx.status = "restored";
    this.recount(tx);
    return tx;
  }

  purge(txs: T.Transaction[]): T.Reclaimed {
    let bytes = 0;
    for (const tx of txs)
      for (const item of tx.items)
        if (item.outcome === "held") {
          item.outcome = "purged";
          item.heldAt = null;
          bytes += item.bytesDone;
        }
    txs.forEach((tx) => this.recount(tx));
    return { bytes, freeChange: bytes };
  }

  holding = () => this.transactions.filter((t) => t.bytesHeld > 0);

  /** Plays a scan as timed progress and partial messages, then makes its tree current. */
  startScan(args: Args): number {
    const channel = args.onEvent as Channel | undefined;
    if (this.scanTimer) clearTimeout(this.scanTimer);
    this.tree = null;
    this.gonePaths.clear();
    const scanId = ++this.scanId;
    const target = (args.target ?? { kind: "home" }) as T.ScanTarget;
    const rootPath = target.kind === "folder" ? target.path : target.kind === "entireMac" ? "/" : F.HOME;
    const tree = new MockTree(rootPath, nowSeconds(), 7 + scanId);
    const total = tree.root;
    const steps = Math.max(1, Math.round(this.switches.scanMs / 200));
    const started = Date.now();
    let step = 0;
    const run = this.cancelled.begin("scan");
    const tick = () => {
      if (scanId !== this.scanId) return run.end();
      step += 1;
      const share = Math.min(1, step / steps);
      const cancelled = run.cancelled;
      const progress: T.ScanProgress = {
        files: Math.round(total.files * share), dirs: Math.round(total.dirs * share), bytes: Math.round(total.alloc * share),
        errors: share > 0.5 ? 3 : 0, current: tree.pathOf(Math.min(tree.nodes.length - 1, Math.floor(share * tree.nodes.length))), elapsedMs: Date.now() - started,
      };
      channel?.onmessage({ event: "progress", data: progress });
      if (step % 3 === 0)
        channel?.onmessage({ event: "partial", data: { top: tree.top(0, "folders", 8).map((r) => ({ name: r.name, bytes: Math.round(r.alloc * share) })), progress } });
      if (share < 1 && !cancelled) {
        this.scanTimer = setTimeout(tick, 200);
        return;
      }
      this.scanTimer = null;
      run.end();
      this.tree = tree;
      const summary = this.summaryOf(tree, scanId, Date.now() - started);
      summary.partial = cancelled;
      this.lastScan = { summary, savedAt: nowSeconds(), findings: null };
      channel?.onmessage({ event: "done", data: summary });
    };
    this.scanTimer = setTimeout(tick, 200);
    return scanId;
  }

  /** Plays `count` messages `everyMs` apart, then resolves with `result()`. */
  async stream(kind: string, channel: Channel | undefined, count: number, everyMs: number, message: (i: number) => unknown): Promise<boolean> {
    const run = this.cancelled.begin(kind);
    try {
      for (let i = 0; i < count; i++) {
        if (run.cancelled) return true;
        await this.wait(everyMs);
        channel?.onmessage(message(i));
      }
      return run.cancelled;
    } finally {
      run.end();
    }
  }

  repeat(kind: string, channel: Channel | undefined, everyMs: number, message: () => unknown): void {
    clearInterval(this.timers.get(kind));
    this.timers.set(kind, setInterval(() => channel?.onmessage(message()), everyMs));
  }

  stop(kind: string): null {
    clearInterval(this.timers.get(kind));
    this.timers.delete(kind);
    return null;
  }

  sample(processes: boolean): T.ActivitySample {
    const t = Date.now() / 1000;
    const wave = (period: number, lo: number, hi: number) => lo + ((Math.sin(t / period) + 1) / 2) * (hi - lo);
    const total = 32 * 1024 ** 3;
    const used = wave(20, 0.55, 0.7) * total;
    return {
      at: Math.floor(t), cpu: wave(7, 8, 46), cores: Array.from({ length: 10 }, (_, i) => wave(3 + i, 2, 80)),
      memory: { total, used, app: used * 0.6, wired: used * 0.2, compressed: used * 0.1, cached: total * 0.2, swapUsed: 1.2e9, swapTotal: 2 * 1024 ** 3, pressure: 1 },
      network: { receivedPerSec: wave(5, 1e4, 3e6), sentPerSec: wave(6, 5e3, 6e5), receivedTotal: 8.4e10, sentTotal: 1.2e10 },
      disk: { readPerSec: wave(4, 0, 4e7), writtenPerSec: wave(9, 0, 2e7) }, load: [wave(30, 1, 4), 2.4, 2.1], uptimeSecs: 412_000,
      battery: { level: wave(600, 0.4, 0.9), onPower: false, charging: false, minutesLeft: 312, health: "Normal" },
      processes: processes
        ? [["Xcode", "/Applications/Xcode.app", 38, 4.2e9], ["Google Chrome Helper", "/Applications/Google Chrome.app", 22, 2.8e9], ["Slack", "/Applications/Slack.app", 6, 1.1e9], ["WindowServer", null, 12, 6e8], ["Spotify", "/Applications/Spotify.app", 3, 4e8]]
            .map(([name, app, cpu, memory], i) => ({ pid: 400 + i * 37, name: name as string, cpu: (cpu as number) * wave(5 + i, 0.6, 1.2), memory: memory as number, app: app as string | null, mine: name !== "WindowServer" }))
        : [],
    };
  }
}
