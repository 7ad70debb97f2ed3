// The scan store: the current scan's status, progress and summary, read by every module of the page.
import { create } from 'zustand';
import type { Client } from '../ipc';
import type { AppError, ScanMessage, ScanOptions, ScanProgress, ScanTarget, TreeSummary, VolumeInfo } from '../ipc';
import { formatBytes, formatCountNoun, formatElapsed } from '../format';

export type ScanStatus = 'idle' | 'scanning' | 'ready' | 'failed' | 'restored';

export interface RecentScan {
  target: ScanTarget;
  label: string;
  at: number;
}

export interface Estimate {
  files?: number;
  bytes?: number;
}

export interface ScanState {
  status: ScanStatus;
  target: ScanTarget | null;
  progress: ScanProgress | null;
  estimate: Estimate | null | undefined;
  summary: TreeSummary | null;
  error: AppError | null;
  recent: RecentScan[];
  fdaGranted: boolean;
  /** The number of the latest start (0 before the first): tells one scan from the next while both say "scanning". */
  generation: number;
  start(target: ScanTarget, options?: ScanOptions, flags?: { stay?: boolean }): Promise<void>;
  cancel(): Promise<void>;
  refreshSummary(): Promise<void>;
  checkFda(): Promise<void>;
}

export const RECENT_KEY = 'vusk.recent';
export const TOTALS_KEY = 'vusk.scan-totals.v2';

export function labelFor(target: ScanTarget): string {
  if (target.kind === 'entireMac') return 'This Computer';
  if (target.kind === 'home') return 'Home';
  const parts = target.path.split('/').filter((p) => p !== '');
  return parts.length > 0 ? parts[parts.length - 1] : target.path;
}

export const targetKey = (target: ScanTarget): string =>
  target.kind === 'folder' ? `folder:${target.path}` : target.kind;

// The startup volume: the one mounted at "/", else the first listed.
export const startupVolume = (volumes: readonly VolumeInfo[] | undefined | null): VolumeInfo | null =>
  volumes?.find((v) => v.mountPoint === '/') ?? volumes?.[0] ?? null;

export function scanFraction(progress: ScanProgress | null, estimate: Estimate | null | undefined): number | null {
  if (!progress || !estimate) return null;
  if (estimate.files && estimate.files > 0) return Math.min(0.99, progress.files / estimate.files);
  if (estimate.bytes && estimate.bytes > 0) return Math.min(0.99, progress.bytes / estimate.bytes);
  return null;
}

export function pushRecent(recent: readonly RecentScan[], target: ScanTarget, at: number): RecentScan[] {
  const label = labelFor(target);
  return [{ target, label, at }, ...recent.filter((r) => r.label !== label)].slice(0, 5);
}

interface Totals {
  files: number;
  bytes: number;
  elapsedMs: number;
  at: number;
}

function readJson<T>(storage: Storage | null, key: string, fallback: T): T {
  try {
    const text = storage?.getItem(key);
    return text ? (JSON.parse(text) as T) : fallback;
  } catch {
    return fallback;
  }
}

function writeJson(storage: Storage | null, key: string, value: unknown): void {
  try {
    storage?.setItem(key, JSON.stringify(value));
  } catch {
    // full or denied: only this record is lost
  }
}

export interface ScanDeps {
  client: Pick<Client, 'scanStart' | 'scanCancel' | 'treeSummary' | 'lastScan' | 'fdaStatus' | 'volumesList'
    | 'snapshotsList' | 'snapshotSave'>;
  settings(): { exclusions: string[]; crossVolumes: boolean; autoSnapshot: boolean; notifications: boolean };
  setTab(tab: string): void;
  resetView(root: number): void;
  storage: Storage | null;
  inShell: boolean;
  homeDir(): Promise<string | null>;
  notify(title: string, body: string): Promise<void>;
  hasFocus(): boolean;
  now(): number;
}

export function createScanStore(deps: ScanDeps) {
  let generation = 0;

  async function estimateOf(target: ScanTarget): Promise<Estimate | null> {
    try {
      const totals = readJson<Record<string, Totals>>(deps.storage, TOTALS_KEY, {})[targetKey(target)];
      if (totals && totals.files > 0) return { files: totals.files, bytes: totals.bytes };
      if (target.kind === 'entireMac') {
        const root = startupVolume(await deps.client.volumesList());
        return root && root.used > 0 ? { bytes: root.used } : null;
      }
      const path = target.kind === 'folder' ? target.path : (await deps.homeDir())?.replace(/\/+$/, '') || null;
      if (!path) return null;
      const match = (await deps.client.snapshotsList())
        .filter((s) => s.rootPath === path && s.totalFiles > 0)
        .sort((a, b) => b.scannedAt - a.scannedAt)[0];
      return match ? { files: match.totalFiles, bytes: match.totalAlloc } : null;
    } catch {
      return null;
    }
  }

  function recordTotals(target: ScanTarget, summary: TreeSummary) {
    if (summary.partial || summary.files <= 0) return;
    const all = readJson<Record<string, Totals>>(deps.storage, TOTALS_KEY, {});
    all[targetKey(target)] = { files: summary.files, bytes: summary.bytes, elapsedMs: summary.elapsedMs, at: deps.now() };
    const kept = Object.entries(all).sort((a, b) => b[1].at - a[1].at).slice(0, 24);
    writeJson(deps.storage, TOTALS_KEY, Object.fromEntries(kept));
  }

  async function announce(target: ScanTarget, summary: TreeSummary) {
    if (!deps.settings().notifications || summary.partial || deps.hasFocus() || !deps.inShell) return;
    try {
      await deps.notify(`${labelFor(target)} is scanned`,
        `${formatBytes(summary.bytes)} across ${formatCountNoun(summary.files, 'file')}, measured in ${formatElapsed(summary.elapsedMs)}.`);
    } catch {
      // a notification is a courtesy
    }
  }

  return create<ScanState>()((set, get) => ({
    status: 'idle',
    target: null,
    progress: null,
    estimate: undefined,
    summary: null,
    error: null,
    recent: readJson<RecentScan[]>(deps.storage, RECENT_KEY, []),
    fdaGranted: true,
    generation: 0,

    async start(target, options, flags) {
      const mine = ++generation;
      const latest = () => mine === generation;
      const { exclusions, crossVolumes } = deps.settings();
      const opts = options ?? { exclusions, crossVolumes };
      if (!flags?.stay) deps.setTab('explore');
      set({ status: 'scanning', target, progress: null, estimate: undefined, error: null, generation: mine });
      void estimateOf(target).then((estimate) => {
        if (latest()) set({ estimate });
      });
      const onMessage = (message: ScanMessage) => {
        if (!latest()) return;
        switch (message.event) {
          case 'progress':
            set({ progress: message.data });
            break;
          case 'partial':
            set({ progress: message.data.progress });
            break;
          case 'done': {
            const summary = message.data;
            set({ status: 'ready', summary, progress: null });
            deps.resetView(summary.root);
            recordTotals(target, summary);
            void announce(target, summary);
            if (deps.settings().autoSnapshot && !summary.partial) deps.client.snapshotSave().catch(() => {});
            break;
          }
          case 'failed':
            set({ status: 'failed', error: message.data, progress: null });
            break;
        }
      };
      try {
        await deps.client.scanStart(target, onMessage, opts);
        const recent = pushRecent(get().recent, target, deps.now());
        set({ recent });
        writeJson(deps.storage, RECENT_KEY, recent);
      } catch (e) {
        if (!latest()) return;
        const err = (e ?? {}) as Partial<AppError>;
        set({
          status: 'failed',
          error: {
            code: typeof err.code === 'string' ? err.code : 'engine',
            message: typeof err.message === 'string' && err.message ? err.message : 'The scan could not start.',
          },
        });
      }
    },

    async cancel() {
      try {
        await deps.client.scanCancel();
      } catch {
        // the scan's own messages tell how it ended
      }
    },

    async refreshSummary() {
      try {
        const summary = await deps.client.treeSummary();
        set({ summary, status: 'ready' });
        return;
      } catch {
        // no tree in memory: fall back to the stored summary
      }
      try {
        const last = await deps.client.lastScan();
        const { status, summary } = get();
        if (!last || status === 'scanning' || summary) return;
        const target: ScanTarget = last.summary.rootPath === '/' ? { kind: 'entireMac' }
          : { kind: 'folder', path: last.summary.rootPath };
        set({ summary: last.summary, target, status: 'restored' });
      } catch {
        // leave the store as it was
      }
    },

    async checkFda() {
      try {
        set({ fdaGranted: (await deps.client.fdaStatus()) !== false });
      } catch {
        set({ fdaGranted: true });
      }
    },
  }));
}
