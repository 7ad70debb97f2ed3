// The mock engine: answers every command with made-up data of the native shapes, remembers what it was
// asked to change for the life of the page, and plays streaming commands as timed channel messages.
import type { Args } from "../ipc/transport";
import type * as T from "../ipc/types";
import * as F from "./fixtures";
import { encodeSlice } from "./slice_writer";
import { compare, listed, retained, snapshotOf, type StoredSnapshot } from "./snapshots";
import { MockTree } from "./tree";

// The native side's success sentence of each maintenance task.
const DONE_MESSAGE: Readonly<Record<string, string>> = {
  dns: "DNS cache flushed.", snapshots: "Local snapshots thinned.", scripts: "Maintenance scripts ran.",
  launchServices: "Launch Services rebuilt.", quickLook: "Quick Look reset.", fonts: "Font caches cleared.",
  mail: "Mail's index compacted.", spotlight: "Spotlight is reindexing in the background.",
};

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

type Channel = { onmessage: (m: unknown) => void };
type Handler = (args: Args) => unknown;

const NO_TREE = { code: "no_tree", message: "Nothing has been scanned yet." };
const UNKNOWN_NODE = { code: "unknown_node", message: "That item is no longer part of the current scan." };
const engineError = (message: string) => ({ code: "engine", message });
const DAY = 86400;

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
const nowSeconds = () => Math.floor(Date.now() / 1000);
const iconData = (letter: string, colour: string) =>
  `data:image/svg+xml;base64,${btoa(`<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64"><rect width="64" height="64" rx="14" fill="${colour}"/><text x="32" y="42" font-size="30" text-anchor="middle" fill="#fff" font-family="sans-serif">${letter}</text></svg>`)}`;

// A JPEG-like stand-in: an SVG photo tile whose colours follow the name, so lookalikes look alike.
const photoData = (name: string) => {
  const stem = name.replace(/\.[^.]+$/, "").replace(/[^0-9]/g, "").slice(0, 3) || "1";
  const hue = (Number(stem) * 37) % 360;
  return `data:image/svg+xml;base64,${btoa(`<svg xmlns="http://www.w3.org/2000/svg" width="320" height="240"><defs><linearGradient id="s" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="hsl(${hue},55%,62%)"/><stop offset="1" stop-color="hsl(${(hue + 40) % 360},45%,30%)"/></linearGradient></defs><rect width="320" height="240" fill="url(#s)"/><circle cx="230" cy="70" r="28" fill="hsl(${(hue + 180) % 360},70%,80%)"/><path d="M0 190 L90 120 L160 170 L230 110 L320 180 L320 240 L0 240 Z" fill="hsl(${(hue + 90) % 360},35%,22%)"/></svg>`)}`;
};

interface Removed {
  path: string;
  nodeId: number | null;
  held: boolean;
}

export class MockEngine {
  private tree: MockTree | null = null;
  private scanId = 0;
  private scanTimer: ReturnType<typeof setTimeout> | null = null;
  private lastScan: T.LastScan | null = null;
  private transactions: T.Transaction[] = [];
  private removed = new Map<string, Removed[]>();
  private gonePaths = new Set<string>();
  /** Firefox counts as open for the first reading of the traces, then as quit (so "Check again" finds it closed). */
  private firefoxReads = 0;
  private snapshots: StoredSnapshot[] = [];
  private fda: boolean;
  private loginItem = false;
  private watch: T.WatchState = F.emptyWatch();
  private drives = F.volumes(0).filter((v) => v.isRemovable);
  private lastRun = new Map<string, number>();
  private timers = new Map<string, ReturnType<typeof setInterval>>();
  private cancelled = new Set<string>();
  private readonly handlers: Record<string, Handler>;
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
    this.handlers = this.buildHandlers();
  }

  /** Answers one call; a name it does not know is refused with the engine's sentence. */
  async handle(name: string, args: Args | undefined): Promise<unknown> {
    await wait(this.switches.latencyMs);
    const handler = this.handlers[name];
    if (!handler) throw engineError(`The mock engine does not implement ${name}.`);
    // Answers are copies, so a screen changing one cannot change the engine's state.
    const result = await handler(args ?? {});
    return result instanceof Uint8Array || result === undefined ? (result ?? null) : structuredClone(result);
  }

  private wait(ms: number): Promise<void> {
    return wait(ms * this.switches.pace);
  }

  private gone = (path: string): boolean => {
    for (const p of this.gonePaths) if (path === p || path.startsWith(`${p}/`)) return true;
    return false;
  };

  /** The entries of the scanned home's Trash, as the quick scan lists them; none before a scan. */
  private trashEntries(): { path: string; bytes: number }[] | null {
    const trash = this.tree?.idOf(`${F.HOME}/.Trash`) ?? null;
    if (trash === null || !this.tree) return null;
    return this.tree.liveChildren(trash).map((id) => ({ path: this.tree!.pathOf(id), bytes: this.tree!.nodes[id].alloc }));
  }

  private easyWins(a: Args): T.EasyWinGroup[] {
    const tree = this.needTree();
    const exclusions = ((a.exclusions as string[] | null) ?? []).map((e) => e.replace(/\/+$/, "")).filter(Boolean);
    const nodes = tree.descendants(0).map((id) => ({ id, path: tree.pathOf(id), name: tree.nodes[id].name, kind: tree.nodes[id].kind,
      category: tree.nodes[id].category, alloc: tree.nodes[id].alloc }))
      .filter((n) => !exclusions.some((e) => n.path === e || n.path.startsWith(`${e}/`)));
    return F.easyWins(nodes, (id) => tree.row(id), F.HOME, a.largeMediaBytes == null ? 100_000_000 : Number(a.largeMediaBytes), nowSeconds());
  }

  private needTree(): MockTree {
    if (!this.tree) throw NO_TREE;
    return this.tree;
  }

  private node(args: Args, key = "id"): [MockTree, number] {
    const tree = this.needTree();
    const id = Number(args[key]);
    if (!tree.has(id)) throw UNKNOWN_NODE;
    return [tree, id];
  }

  private summaryOf(tree: MockTree, scanId: number, elapsedMs: number): T.TreeSummary {
    const root = tree.root;
    const ages = tree.ages(0);
    return {
      scanId, root: 0, rootName: root.name, rootPath: tree.rootPath, bytes: root.alloc, logical: root.logical, compressed: 0,
      files: root.files, dirs: root.dirs, nodes: tree.nodes.filter((n) => !n.removed).length, errors: 3, partial: false,
      elapsedMs, scannedAt: tree.scannedAt, volume: F.volumes(0)[0], typeBytes: tree.typeBytes(), ageBytes: ages.buckets.map((b) => b.bytes),
    };
  }

  private seedHistory(now: number): void {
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

  private newTx(module: string, label: string, startedAt = nowSeconds()): T.Transaction {
    return {
      id: `tx-${(BigInt(Date.now()) * 1_000_000n + BigInt(Math.floor(Math.random() * 1e6))).toString(16)}`,
      module, label, startedAt, completedAt: null, status: "cleaning", items: [], bytesPlanned: 0, bytesRemoved: 0, bytesHeld: 0,
      bytesFailed: 0, freeBefore: [{ mount: "/", free: F.volumes(0)[0].free }], freeAfter: [], cancelled: false, interrupted: false,
    };
  }

  private finishTx(tx: T.Transaction, items: T.TxItem[]): T.Transaction {
    tx.items = items;
    tx.completedAt = tx.startedAt + 4;
    this.recount(tx);
    const failed = items.some((i) => i.outcome === "failed" || i.outcome === "pending");
    const done = items.some((i) => i.outcome === "removed" || i.outcome === "held");
    tx.status = !failed ? "completed" : done ? "partial" : "failed";
    tx.freeAfter = [{ mount: "/", free: F.volumes(0)[0].free + tx.bytesRemoved + tx.bytesHeld }];
    return tx;
  }

  private recount(tx: T.Transaction): void {
    const sum = (pick: (i: T.TxItem) => boolean) => tx.items.filter(pick).reduce((s, i) => s + i.bytesDone, 0);
    tx.bytesPlanned = tx.items.reduce((s, i) => s + i.bytesPlanned, 0);
    tx.bytesRemoved = sum((i) => i.outcome === "removed");
    tx.bytesHeld = sum((i) => i.outcome === "held");
    tx.bytesFailed = tx.items.filter((i) => i.outcome === "failed" || i.outcome === "pending").reduce((s, i) => s + i.bytesPlanned, 0);
  }

  private verdict(path: string): T.Verdict {
    const clean = path.replace(/\/+$/, "") || "/";
    if (["/", "/System", "/Library", "/Applications", "/Users", F.HOME].includes(clean) || clean.startsWith("/System/"))
      return { path, kind: "block", reason: "macOS needs this to run, so Quindle never removes it." };
    if (clean === `${F.HOME}/Documents` || clean === `${F.HOME}/Desktop` || clean.startsWith(`${F.HOME}/Library/Mobile Documents`))
      return { path, kind: "warn", reason: "This holds your own files. Check it before it goes." };
    return { path, kind: "allow", reason: null };
  }

  private plan(items: T.PlanItem[], options: T.PlanOptions = {}): T.TxItem[] {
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
  private takeAway(txId: string, path: string, held: boolean): number {
    const nodeId = this.tree?.idOf(path) ?? null;
    const bytes = nodeId !== null && this.tree ? this.tree.remove(nodeId) : 0;
    this.gonePaths.add(path);
    const list = this.removed.get(txId) ?? [];
    list.push({ path, nodeId, held });
    this.removed.set(txId, list);
    return bytes;
  }

  private async runCleanup(args: Args): Promise<T.Transaction> {
    const channel = args.onEvent as Channel | undefined;
    const send = (m: unknown) => channel?.onmessage(m);
    const items = this.plan((args.items as T.PlanItem[]) ?? [], (args.options as T.PlanOptions) ?? {});
    const tx = this.newTx(String(args.module ?? "cleanup"), String(args.label ?? "Cleanup"));
    tx.items = items;
    this.cancelled.delete("cleanup");
    send({ event: "started", data: { total: items.length } });
    for (const [index, item] of items.entries()) {
      if (this.cancelled.has("cleanup")) {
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
    tx.status = "verifying";
    send({ event: "verifying" });
    await this.wait(80);
    this.finishTx(tx, items);
    tx.completedAt = nowSeconds();
    this.transactions.unshift(tx);
    send({ event: "done", data: structuredClone(tx) });
    return tx;
  }

  private undo(id: string): T.Transaction {
    const tx = this.transactions.find((t) => t.id === id);
    if (!tx) throw engineError("That clean is not in the history.");
    const held = tx.items.filter((i) => i.outcome === "held");
    if (held.length === 0) throw engineError("Nothing is waiting in Recovery for this clean.");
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

  private purge(txs: T.Transaction[]): T.Reclaimed {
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

  private holding = () => this.transactions.filter((t) => t.bytesHeld > 0);

  /** Plays a scan as timed progress and partial messages, then makes its tree current. */
  private startScan(args: Args): number {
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
    this.cancelled.delete("scan");
    const tick = () => {
      if (scanId !== this.scanId) return;
      step += 1;
      const share = Math.min(1, step / steps);
      const cancelled = this.cancelled.has("scan");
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
  private async stream(kind: string, channel: Channel | undefined, count: number, everyMs: number, message: (i: number) => unknown): Promise<boolean> {
    this.cancelled.delete(kind);
    for (let i = 0; i < count; i++) {
      if (this.cancelled.has(kind)) return true;
      await this.wait(everyMs);
      channel?.onmessage(message(i));
    }
    return this.cancelled.has(kind);
  }

  private repeat(kind: string, channel: Channel | undefined, everyMs: number, message: () => unknown): void {
    clearInterval(this.timers.get(kind));
    this.timers.set(kind, setInterval(() => channel?.onmessage(message()), everyMs));
  }

  private stop(kind: string): null {
    clearInterval(this.timers.get(kind));
    this.timers.delete(kind);
    return null;
  }

  private sample(processes: boolean): T.ActivitySample {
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

  private buildHandlers(): Record<string, Handler> {
    const null_ = () => null;
    return {
      // Scanner and size tree
      scan_start: (a) => this.startScan(a),
      scan_cancel: () => (this.cancelled.add("scan"), null),
      tree_summary: () => this.summaryOf(this.needTree(), this.scanId, 0),
      last_scan: () => this.lastScan,
      save_findings: (a) => {
        if (this.lastScan && this.lastScan.summary.rootPath === a.rootPath) this.lastScan.findings = a.findings ?? null;
        return null;
      },
      volumes_list: () => [F.volumes(0)[0], ...this.drives],

      // Tree queries
      view_slice: (a) => {
        const tree = this.needTree();
        return encodeSlice(tree.slice(Number(a.root), Number(a.depth ?? 1), a.maxNodes == null ? 6000 : Number(a.maxNodes), a.minFraction == null ? 0.0005 : Number(a.minFraction)));
      },
      children: (a) => {
        const [tree, id] = this.node(a);
        return tree.children(id, Number(a.offset ?? 0), Number(a.limit ?? 500), String(a.sort ?? "size"));
      },
      node_details: (a) => {
        const [tree, id] = this.node(a);
        return tree.details(id);
      },
      top_items: (a) => {
        const [tree, id] = this.node(a, "root");
        return tree.top(id, (a.mode as T.TopMode) ?? "files", Number(a.limit ?? 200));
      },
      age_summary: (a) => {
        const [tree, id] = this.node(a, "root");
        return tree.ages(id, Number(a.staleMinBytes ?? 25_000_000), Number(a.staleMinDays ?? 365));
      },
      size_histogram: (a) => {
        const [tree, id] = this.node(a, "root");
        return tree.histogram(id);
      },
      find: (a) => this.needTree().find(String(a.queryText ?? ""), Number(a.limit ?? 200)),
      find_ids: (a) => {
        const tree = this.needTree();
        const ids = new Set<number>();
        for (const row of tree.find(String(a.queryText ?? ""), 100_000)) tree.ancestors(row.id).forEach((i) => ids.add(i));
        return [...ids];
      },
      id_of_path: (a) => this.needTree().idOf(String(a.path ?? "")),
      path_of: (a) => {
        const [tree, id] = this.node(a);
        return tree.pathOf(id);
      },
      ancestors: (a) => {
        const [tree, id] = this.node(a);
        return tree.ancestors(id).map((i) => tree.row(i));
      },
      smart_care: (a) => F.smartCare(this.easyWins(a)),
      easy_wins: (a) => this.easyWins(a),

      // Shell and system
      home_dir: () => F.HOME,
      fda_status: () => this.fda,
      fda_open_settings: () => ((this.fda = true), null),
      reveal_in_finder: (a) => (this.node(a), null),
      quick_look: (a) => (this.node(a), null),
      remove_unavailable_simulators: () => "Removed 3 unavailable simulators.",
      menu_bar_set: null_,
      menu_bar_action: null_,
      login_item_get: () => this.loginItem,
      login_item_set: (a) => ((this.loginItem = Boolean(a.enabled)), null),
      mac_model: () => "MacBook Pro (14-inch, 2023)",
      open_settings_window: () => {
        throw engineError("The mock engine has no windows.");
      },

      // Cleanup engine and protection
      protect_check: (a) => ((a.paths as string[]) ?? []).map((p) => this.verdict(p)),
      cleanup_plan: (a) => this.plan((a.items as T.PlanItem[]) ?? [], (a.options as T.PlanOptions) ?? {}),
      cleanup_run: (a) => this.runCleanup(a),
      cleanup_cancel: () => (this.cancelled.add("cleanup"), null),
      transactions_list: (a) => this.transactions.slice(0, a.limit == null ? 200 : Number(a.limit)),
      transaction_undo: (a) => this.undo(String(a.id)),
      transactions_purge: (a) => this.purge(this.transactions.filter((t) => ((a.ids as string[]) ?? []).includes(t.id))),
      recovery_status: () => {
        const txs = this.holding();
        return {
          bytes: txs.reduce((s, t) => s + t.bytesHeld, 0),
          items: txs.reduce((s, t) => s + t.items.filter((i) => i.outcome === "held").length, 0),
          transactions: txs.length,
          oldest: txs.length ? Math.min(...txs.map((t) => t.startedAt)) : null,
        };
      },
      recovery_trim: (a) => {
        const limit = Number(a.limitBytes);
        const oldestFirst = this.holding().filter((t) => t.id !== a.keep).sort((x, y) => x.startedAt - y.startedAt);
        let total = this.holding().reduce((s, t) => s + t.bytesHeld, 0);
        const purge: T.Transaction[] = [];
        for (const tx of oldestFirst) {
          if (total <= limit) break;
          purge.push(tx);
          total -= tx.bytesHeld;
        }
        return this.purge(purge);
      },
      recovery_empty: (a) => {
        if (a.everything === true) return this.purge(this.holding());
        if (a.olderThanDays == null) return this.purge([]);
        const cutoff = nowSeconds() - Number(a.olderThanDays) * DAY;
        return this.purge(this.holding().filter((t) => t.startedAt <= cutoff));
      },

      // Junk
      quick_scan: async (a) => {
        const started = Date.now();
        const groups = F.junkGroups(this.gone, this.trashEntries());
        const dev = F.devTools(this.gone);
        // The native progress: five junk folders, three searched sources, then each tool with data in tool order.
        const byKind = (kinds: T.WinKind[]) => groups.filter((g) => kinds.includes(g.kind)).reduce((s, g) => s + g.items.reduce((n, i) => n + i.bytes, 0), 0);
        const steps: [string, number, T.WinKind[]][] = [
          ["User cache files", 0, []], ["Log files", 1, ["caches"]], ["Mail attachments", 2, ["caches", "logs"]],
          ["Mail attachments", 3, ["caches", "logs", "mailAttachments"]], ["Trash", 4, ["caches", "logs", "mailAttachments"]],
          ["App caches", 5, ["caches", "logs", "mailAttachments", "trash"]],
          ["iPhone and iPad backups", 5, ["caches", "logs", "mailAttachments", "trash", "appCaches"]],
          ["Old installers", 5, ["caches", "logs", "mailAttachments", "trash", "appCaches", "deviceBackups"]],
        ];
        const all = byKind(["caches", "logs", "mailAttachments", "trash", "appCaches", "deviceBackups", "installers"]);
        for (const tool of [...dev].sort((x, y) => x.position - y.position)) steps.push([tool.name, 5 + tool.position, []]);
        const cancelled = await this.stream("quick", a.onEvent as Channel, steps.length, 160, (i) => ({
          label: steps[i][0], done: steps[i][1], total: 28, bytes: i >= 8 ? all : byKind(steps[i][2]),
        }));
        const tools = cancelled ? [] : dev.map(({ position: _, ...tool }) => tool);
        const safeJunk = groups.reduce((s, g) => s + g.items.filter((i) => i.safety === "safe").reduce((n, i) => n + i.bytes, 0), 0);
        return {
          groups, bytes: safeJunk + tools.reduce((s, t) => s + t.safeBytes, 0),
          items: groups.reduce((s, g) => s + g.count, 0) + tools.reduce((s, t) => s + t.items.filter((i) => i.safety === "safe").length, 0),
          tookMs: Date.now() - started, cancelled, dev: tools,
        };
      },
      quick_scan_cancel: () => (this.cancelled.add("quick"), null),

      // Duplicates and similar images
      dupes_start: async (a) => {
        const tree = this.needTree();
        const channel = a.onEvent as Channel | undefined;
        const root = Number(a.root ?? 0);
        const files = tree.top(root, "files", 60).filter((r) => r.alloc >= 1_000_000 && !this.gone(r.path));
        // Copies in pairs and threes among the largest files: the second and third of each set share its size.
        const sets: T.DupeGroup[] = [];
        for (let i = 0; i + 1 < Math.min(files.length, 14); i += 3) {
          const members = files.slice(i, i + (sets.length % 2 === 0 ? 3 : 2));
          const size = members[0].alloc;
          const copies: T.DupeFile[] = members
            .map((r, k) => ({ id: r.id, path: r.path, alloc: size, logical: size, mtime: r.mtime, isClone: k === 2 && i === 0, reclaimable: k === 2 && i === 0 ? 0 : size }))
            .sort((x, y) => y.mtime - x.mtime || (x.path < y.path ? -1 : 1));
          const values = copies.map((f) => f.reclaimable).sort((x, y) => y - x);
          sets.push({ hash: (0x9e3779b9 * (i + 1)).toString(16).padStart(64, "0"), size, files: copies, reclaimable: values.slice(1).reduce((t, v) => t + v, 0) });
        }
        const groups = sets.sort((x, y) => y.reclaimable - x.reclaimable || y.size - x.size);
        const candidates = files.length;
        const left = groups.reduce((t, g) => t + g.files.length, 0);
        const stages: T.DupeProgress[] = [
          { stage: "sizing", done: candidates, total: candidates, groups: 0, reclaimable: 0 },
          { stage: "edges", done: candidates, total: candidates, groups: 0, reclaimable: 0 },
          { stage: "hashing", done: Math.ceil(left / 2), total: left, groups: 0, reclaimable: 0 },
          { stage: "verifying", done: left - groups.length, total: left, groups: groups.length, reclaimable: 0 },
        ];
        const cancelled = await this.stream("dupes", channel, stages.length, 150, (i) => ({ event: "progress", data: stages[i] }));
        const shown = cancelled ? [] : groups;
        const reclaimable = shown.reduce((t, g) => t + g.reclaimable, 0);
        if (!cancelled) channel?.onmessage({ event: "progress", data: { stage: "done", done: left, total: left, groups: shown.length, reclaimable } });
        const report: T.DupeReport = { groups: shown, reclaimable, candidates, read: candidates + left * 2, elapsedMs: 1800, cancelled };
        channel?.onmessage({ event: "done", data: report });
        return report;
      },
      dupes_cancel: () => (this.cancelled.add("dupes"), null),
      similar_start: async (a) => {
        const channel = a.onEvent as Channel | undefined;
        const roots = Array.isArray(a.roots) && a.roots.length > 0 ? (a.roots as string[]) : ["Pictures", "Desktop", "Downloads", "Documents"].map((n) => `${F.HOME}/${n}`);
        let listed = 0;
        for (const root of roots) {
          await this.wait(60);
          listed += root.endsWith("/Pictures") ? 240 : root === F.HOME ? 260 : 0;
          channel?.onmessage({ phase: "listing", done: listed, total: 0 });
        }
        const total = Math.max(listed, 1);
        const cancelled = await this.stream("similar", channel, 4, 160, (i) => ({ phase: "comparing", done: Math.min(total, (i + 1) * 75), total }));
        const shot = (name: string, bytes: number, sharpness: number, exposure: number, modified: number, pair: string | null = null): T.SimilarFile => ({
          path: `${F.HOME}/Pictures/Burst/${name}`, bytes, width: 4032, height: 3024, modified, best: false, why: null, sharpness, exposure, pair,
        });
        const raw = `${F.HOME}/Pictures/Burst/IMG_3101.dng`, jpeg = `${F.HOME}/Pictures/Burst/IMG_3101.jpg`;
        const groups: T.SimilarGroup[] = [
          { spare: 0, files: [
            { ...shot("IMG_2001.heic", 3_420_000, 1, 0.82, 1_715_000_010), best: true, why: "The sharpest of these." },
            shot("IMG_2002.heic", 3_380_000, 0.61, 0.8, 1_715_000_011), shot("IMG_2003.heic", 3_350_000, 0.55, 0.79, 1_715_000_012)] },
          { spare: 0, files: [
            { ...shot("IMG_3101.jpg", 4_100_000, 1, 0.74, 1_715_100_000, raw), best: true, why: "As sharp as the others, and the best exposed." },
            { ...shot("IMG_3101.dng", 24_800_000, 0.97, 0.66, 1_715_100_000, jpeg), best: true, why: "The same shot as the one kept, in the other format." },
            shot("IMG_3102.jpg", 3_900_000, 0.95, 0.6, 1_715_100_004)] },
          { spare: 0, files: [
            { ...shot("Export 1.png", 8_200_000, 1, 0.7, 1_716_000_000), best: true, why: "As good as the others; the newest is kept." },
            shot("Export.png", 8_100_000, 1, 0.7, 1_715_900_000)] },
        ];
        const kept = groups
          .map((g) => ({ files: g.files.filter((f) => !this.gone(f.path)) }))
          .filter((g) => g.files.length > 1)
          .map((g) => ({ ...g, spare: g.files.filter((f) => !f.best).reduce((t, f) => t + f.bytes, 0) }))
          .sort((x, y) => y.spare - x.spare);
        return { groups: kept, images: cancelled ? 150 : total, spare: kept.reduce((t, g) => t + g.spare, 0), cancelled };
      },
      similar_cancel: () => (this.cancelled.add("similar"), null),
      image_thumb: (a) => {
        const name = String(a.path ?? "").split("/").pop() ?? "";
        if (!/\.(jpe?g|png|heic|heif|tiff?|gif|bmp|webp|dng|cr2|cr3|nef|arw|raf|orf|rw2)$/i.test(name)) return null;
        return photoData(name);
      },

      // Applications
      apps_list: () => F.APPS.filter((app) => !this.gone(app.path)),
      app_footprint: (a) => {
        const app = a.app as T.AppRecord;
        const leftovers = F.leftoversFor(app).filter((l) => !this.gone(l.path)).sort((x, y) => y.bytes - x.bytes || (x.path < y.path ? -1 : 1));
        const leftoverBytes = leftovers.reduce((s, l) => s + l.bytes, 0);
        const team = app.source === "unknown";
        return { bundleBytes: app.bundleBytes, leftoverBytes, total: app.bundleBytes + leftoverBytes, leftovers, teamId: team ? "MOCK12345" : null, source: team ? "developerId" : app.source };
      },
      app_icon: (a) => {
        const name = String(a.path ?? "").split("/").pop()?.replace(/\.app$/, "") ?? "?";
        return iconData(name.slice(0, 1).toUpperCase(), ["#f07aa6", "#2fd0bb", "#f0b33a", "#6aaef0"][name.length % 4]);
      },
      app_is_running: (a) => ["/Applications/Slack.app", "/Applications/Safari.app"].includes(String(a.path)),
      apps_orphans: () =>
        F.ORPHANS.map((o) => {
          const leftovers = o.leftovers.filter((l) => !this.gone(l.path));
          return { ...o, leftovers, bytes: leftovers.reduce((s, l) => s + l.bytes, 0) };
        }).filter((o) => o.leftovers.length > 0),
      apps_updates: () => F.UPDATES.filter((u) => !this.lastRun.has(`update:${u.path}`)),
      apps_update_install: async (a) => {
        const update = F.UPDATES.find((u) => u.path === a.path && u.installable);
        if (!update) throw engineError("The app's update feed offers nothing Quindle can read.");
        await this.wait(900);
        this.lastRun.set(`update:${update.path}`, nowSeconds());
        const tx = this.finishTx(this.newTx("applications", `Updated ${update.name} from ${update.current} to ${update.latest}`), [
          { path: update.path, category: update.name, bytesPlanned: 0, disposition: "hold", outcome: "held", bytesDone: 190_000_000, heldAt: `${F.HOME}/Library/Application Support/com.quenmarrow.quindle/Recovery.noindex/update/0/${update.name}.app`, error: null, reason: "" },
        ]);
        this.transactions.unshift(tx);
        return { name: update.name, from: update.current, to: update.latest, txId: tx.id };
      },
      files_last_used: (a) => ((a.paths as string[]) ?? []).map((p, i) => (p.endsWith(".app") ? nowSeconds() - (i + 1) * 9 * DAY : null)),
      apps_remove_system_leftovers: (a) => {
        const items = (a.items as T.SystemLeftoverItem[]) ?? [];
        if (items.length === 0) throw engineError("Nothing to move.");
        const refused = items.find((it) => !/^\/Library\/(Application Support|Caches|Preferences|LaunchAgents|LaunchDaemons|PrivilegedHelperTools)\/[^/]/.test(it.path));
        if (refused) throw engineError(`${refused.path} is not an app leftover in /Library. Nothing was changed.`);
        const tx = this.newTx("applications", `${String(a.name)}'s leftovers in /Library`);
        const txItems = items.map<T.TxItem>((it, i) => {
          this.takeAway(tx.id, it.path, true);
          return { path: it.path, category: it.category, bytesPlanned: it.bytes, disposition: "hold", outcome: "held", bytesDone: it.bytes, heldAt: `/.Quindle Recovery.noindex/0/${tx.id}/${i}/${it.path.split("/").pop()}`, error: null, reason: "" };
        });
        this.finishTx(tx, txItems);
        this.transactions.unshift(tx);
        return tx;
      },

      // Security and privacy
      security_scan_start: async (a) => {
        const channel = a.onEvent as Channel | undefined;
        const phases = ["loading", "listing", "scanning", "scanning", "scanning", "scanning"] as const;
        const cancelled = await this.stream("security", channel, phases.length, 220, (i) => ({
          event: "progress", data: { phase: phases[i], scanned: phases[i] === "scanning" ? (i - 1) * 500 : 0, total: phases[i] === "scanning" ? 2000 : 0, found: 0, current: phases[i] === "loading" ? "" : `/Applications/${F.APPS[i % F.APPS.length].name}.app/Contents/MacOS/${F.APPS[i % F.APPS.length].name}` },
        }));
        const threats = F.THREATS.filter((t) => !this.gone(t.path));
        const report: T.ThreatReport = { scanned: 2000, skipped: 12, unreadable: 3, threats, rules: 7, version: "2.2.0", elapsedMs: 1320, cancelled, places: ["/opt", `${F.HOME}/Downloads`, `${F.HOME}/Desktop`, `${F.HOME}/.local/share`, `${F.HOME}/.config/autostart`, "/usr/local/share", "/usr/local/bin", "/dev/shm", "/tmp", "/var/tmp"] };
        channel?.onmessage({ event: "done", data: report });
        return report;
      },
      security_scan_cancel: () => (this.cancelled.add("security"), null),
      security_checkup: () => F.CHECKUP,
      security_startup: () => ({ items: F.STARTUP.filter((s) => !this.gone(s.plist ?? s.name)), loginItemsRead: false }),
      security_extensions: () => F.EXTENSIONS.filter((e) => !this.gone(e.path)),
      security_permissions: () => F.PERMISSIONS,
      app_trust: (a) => (String(a.path).startsWith("/System")
        ? { trust: "apple", signer: null, teamId: null, identifier: "com.apple.mock", level: "good", summary: "Signed by Apple." }
        : { trust: "developerId", signer: "Mock Developer", teamId: "MOCK12345", identifier: "com.example.mock", level: "good", summary: "Signed by Mock Developer." }),
      privacy_traces: () => F.traces(this.gone, this.firefoxReads++ === 0),
      permission_reset: (a) => {
        const service = String(a.service ?? "").replace(/^kTCCService/, "");
        const client = String(a.client ?? "");
        const plain = /^[A-Za-z0-9][A-Za-z0-9._-]*$/;
        if (!plain.test(service) || !plain.test(client)) throw engineError("That permission cannot be reset here.");
        return null;
      },
      login_item_remove: (a) => (this.gonePaths.add(String(a.name)), null),
      startup_unload: (a) => {
        const plist = String(a.plist ?? "");
        if (!plist.startsWith(`${F.HOME}/Library/LaunchAgents/`)) throw engineError("Only your own launch agents can be removed here. Use System Settings for the rest.");
        // The agent stops; its property list stays where it is (the page then holds it in Recovery).
        return null;
      },

      // Snapshots and history
      snapshot_save: () => {
        const tree = this.needTree();
        const id = Math.max(0, ...this.snapshots.map((s) => s.meta.id)) + 1;
        this.snapshots = retained([...this.snapshots, snapshotOf(tree, id, nowSeconds())], id);
        const saved = listed(this.snapshots).find((s) => s.id === id);
        if (!saved) throw { code: "io", message: "The snapshot was saved but could not be read back." };
        return saved;
      },
      snapshots_list: () => listed(this.snapshots),
      snapshot_diff: (a) => {
        const before = this.snapshots.find((s) => s.meta.id === Number(a.before));
        const after = this.snapshots.find((s) => s.meta.id === Number(a.after));
        if (!before || !after) throw { code: "io", message: "That snapshot is no longer saved." };
        if (before.meta.rootPath !== after.meta.rootPath)
          throw { code: "io", message: "Those snapshots are of different folders, so there is nothing to compare." };
        return compare(before, after);
      },
      snapshot_pin: (a) => {
        const snap = this.snapshots.find((s) => s.meta.id === Number(a.id));
        if (snap) snap.meta.pinned = Boolean(a.pinned);
        return null;
      },
      snapshot_delete: (a) => ((this.snapshots = this.snapshots.filter((s) => s.meta.id !== Number(a.id))), null),
      monitor_start: (a) => {
        const root = (a.root as string | null | undefined) ?? this.needTree().rootPath;
        let tick = 0;
        let seen = 0;
        this.repeat("monitor", a.onEvent as Channel, 500, (): T.GrowthFrame => {
          tick += 1;
          seen += 3;
          const grow = (k: number) => Math.round(Math.sin(tick / (8 + k)) * 4e6 + 3e6 / (k + 1));
          const rows = ["Library", "Downloads", "Developer"].map((name, k) => ({
            path: `${root}/${name}`, name, windows: [grow(k), grow(k) * 4, grow(k) * 20] as [number, number, number],
            events: tick * (k + 1), spark: Array.from({ length: 12 }, (_, i) => Math.round(Math.sin((tick + i) / 3 + k) * 1e6)),
          }));
          return { at: nowSeconds(), rows, total: rows.reduce((sum, r) => sum + r.windows[0], 0), seen };
        });
        return null;
      },
      monitor_stop: () => this.stop("monitor"),
      free_space_history: (a) => {
        const since = Math.max(Number(a.since ?? 0), nowSeconds() - 90 * DAY);
        const total = F.volumes(0)[0].total;
        const out: T.FreeSpaceReading[] = [];
        for (let at = Math.ceil(since / (6 * 3600)) * 6 * 3600; at <= nowSeconds(); at += 6 * 3600)
          out.push({ at, free: Math.round(F.volumes(0)[0].free + Math.sin(at / (5 * DAY)) * 8e9 - (nowSeconds() - at) * 900), total });
        return out;
      },

      // System status and maintenance
      cloud_list: () => F.CLOUD(this.gone),
      cloud_evict: (a) => ((a.paths as string[]) ?? []).map((path) => {
        this.gonePaths.add(path);
        return { path, ok: true, message: null, bytesFreed: 250_000_000 };
      }),
      drives_list: () => this.drives.map((volume) => ({ volume, trashBytes: 1_300_000_000, trashItems: [{ path: `${volume.mountPoint}/.Trash-1000/files/old-footage.mov`, bytes: 1_300_000_000 }], recoveryBytes: 0 })),
      drive_eject: (a) => {
        if (!this.drives.some((d) => d.mountPoint === a.mount)) throw engineError("That is not an external drive connected now.");
        this.drives = this.drives.filter((d) => d.mountPoint !== a.mount);
        return null;
      },
      maintenance_list: () => F.MAINTENANCE.map((t) => ({ ...t, lastRun: this.lastRun.get(t.id) ?? null })),
      maintenance_run: async (a) => {
        const ids = F.MAINTENANCE.map((t) => t.id).filter((id) => ((a.ids as string[]) ?? []).includes(id));
        const results: T.MaintenanceResult[] = [];
        for (const id of ids) {
          (a.onEvent as Channel | undefined)?.onmessage(id);
          await this.wait(400);
          const task = F.MAINTENANCE.find((t) => t.id === id)!;
          this.lastRun.set(id, nowSeconds());
          results.push({ id, ok: task.unavailable === null, message: task.unavailable ?? DONE_MESSAGE[id] ?? "Done." });
        }
        return results;
      },
      system_data_explain: () => F.SYSTEM_DATA(nowSeconds()),
      tm_snapshots: () => F.tmSnapshots(nowSeconds()).filter((s) => !this.gone(s.name)),
      tm_delete: (a) => {
        const names = (a.names as string[]) ?? [];
        names.forEach((n) => this.gonePaths.add(n));
        const free = F.volumes(0)[0].free;
        return { deleted: names, failed: [], message: null, freeBefore: free, freeAfter: free + names.length * 6e9, remaining: F.tmSnapshots(nowSeconds()).filter((s) => !this.gone(s.name)) };
      },
      activity_start: (a) => (this.repeat("activity", a.onEvent as Channel, 1000, () => this.sample(true)), null),
      activity_stop: () => this.stop("activity"),
      activity_now: (a) => this.sample(Boolean(a.processes)),
      app_quit: (a) => Number(a.pid) > 0,
      app_quit_bundle: (a) => F.APPS.some((app) => app.bundleId === a.bundleId),

      // Coding agents
      agents_scan: async (a) => {
        const report = F.agents(nowSeconds());
        // Bare bodies after files 1, 9, 17, ... and the last of each agent that keeps transcripts, as the native side.
        const steps = [["Claude Code", 41], ["Codex", 9]].flatMap(([agent, total]) => {
          const done: number[] = [];
          for (let n = 1; n <= (total as number); n++) if ((n - 1) % 8 === 0 || n === total) done.push(n);
          return done.map((filesDone) => ({ agent: agent as string, filesDone, filesTotal: total as number }));
        });
        await this.stream("agents", a.onEvent as Channel, steps.length, 140, (i) => steps[i]);
        return report;
      },
      agents_forget_missing: () => 0,

      // Watcher
      watch_status: () => this.watch,
      watch_dismiss: (a) => {
        const what = a.what;
        if (typeof what !== "string") throw "invalid args `what` for command `watch_dismiss`: command watch_dismiss missing required key what";
        if (what === "junk") Object.assign(this.watch, { junkBytes: null, junkAnnounced: null });
        else if (what === "startup") this.watch.newStartup = [];
        else if (what === "threats") this.watch.threats = [];
        else if (what === "updates") this.watch.updates = [];
        return this.watch;
      },
    };
  }

  /** Names this engine answers; every command of the native table. */
  get names(): string[] {
    return Object.keys(this.handlers);
  }
}
