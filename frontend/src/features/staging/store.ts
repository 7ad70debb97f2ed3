// The staging tray: items gathered in Divuv Uzuv for removal, judged by the protection check as they enter,
// removed together through one clean. The check and the run are awaited, so the tray may change meanwhile:
// appends skip paths that arrived in between, and a run's result is matched back by path.
import { create } from 'zustand';
import type { Client, Transaction } from '../../ipc';
import { runCleanup } from './callers';
import { checkPaths } from './check';
import { planItem } from './plan_item';

export type StagingSource = 'Divuv Uzuv' | 'Inspector' | 'Selection' | 'Age Map › Large and stale';

export interface StageRequest {
  id: number;
  name: string;
  path: string;
  bytes: number;
  source: StagingSource;
}

export interface StagedItem extends StageRequest {
  verdict: 'allow' | 'warn';
  reason: string | null;
  /** The object the verdict judged: the clean acts on that object only. None when the check could not examine it. */
  identity?: string;
  /** Why the last clean left it staged: its failed item's sentence. */
  failure?: string;
}

export const UNCONFIRMED_REASON = 'Quindle could not confirm this is safe to remove.';
export const UNSTAGEABLE_NAME = 'This item has a name Quindle cannot read safely, so it cannot be removed from here.';

export interface StagingState {
  items: StagedItem[];
  running: boolean;
  progressIndex: number;
  report: Transaction | null;
  sheetOpen: boolean;
  stage(items: readonly StageRequest[]): Promise<void>;
  unstage(path: string): void;
  clear(): void;
  openSheet(open: boolean): void;
  execute(permanent?: boolean): Promise<Transaction | null>;
  cancel(): Promise<void>;
}

export interface StagingDeps {
  client: Pick<Client, 'protectCheck' | 'cleanupRun' | 'recoveryTrim' | 'cleanupCancel'>;
  /** Told when an item cannot be staged at all (a name shown as "?"). */
  refuse?(message: string): void;
  /** Runs the progress update once per drawn frame (a run reports every item); absent, each report applies at once. */
  frame?(update: () => void): void;
}

export const trayTotal = (items: readonly { bytes: number }[]): number => items.reduce((sum, i) => sum + i.bytes, 0);

// A name or path the native side could not give as valid text arrives with U+FFFD in it: acting on that text
// would name another file, so such an item is never staged.
const unreadable = (r: StageRequest): boolean => r.path.includes('\uFFFD') || r.name.includes('\uFFFD');

export function createStagingStore(deps: StagingDeps) {
  return create<StagingState>()((set, get) => ({
    items: [],
    running: false,
    progressIndex: -1,
    report: null,
    sheetOpen: false,

    async stage(requested) {
      const before = get().items;
      const staged = new Set(before.map((i) => i.path));
      const fresh: StageRequest[] = [];
      let refused = false;
      for (const r of requested) {
        if (unreadable(r)) refused = true;
        else if (!staged.has(r.path)) {
          staged.add(r.path);
          fresh.push(r);
        }
      }
      if (refused) deps.refuse?.(UNSTAGEABLE_NAME);
      if (fresh.length === 0) return;
      const verdicts = await checkPaths((paths) => deps.client.protectCheck(paths), fresh.map((r) => r.path));
      const judged: StagedItem[] = [];
      for (const r of fresh) {
        const v = verdicts?.get(r.path);
        if (verdicts === null) judged.push({ ...r, verdict: 'warn', reason: UNCONFIRMED_REASON });
        else if (v?.kind !== 'block')
          judged.push({ ...r, verdict: v?.kind === 'warn' ? 'warn' : 'allow', reason: v?.reason ?? null, identity: v?.identity });
      }
      // Paths staged while the check was out are skipped; an untouched tray cannot hold any of these.
      const now = get().items;
      const held = now === before ? null : new Set(now.map((i) => i.path));
      const added = held ? judged.filter((i) => !held.has(i.path)) : judged;
      if (added.length > 0) set({ items: now.concat(added) });
    },

    unstage(path) {
      set({ items: get().items.filter((i) => i.path !== path) });
    },

    clear() {
      set({ items: [], report: null, progressIndex: -1 });
    },

    openSheet(open) {
      set({ sheetOpen: open });
    },

    async execute(permanent = false) {
      const { items, running } = get();
      if (running || items.length === 0) return null;
      set({ running: true, progressIndex: 0, report: null });
      // The latest index waits for the next frame: thousands of reports arrive between two frames.
      let reported = -1;
      let waiting = false;
      let over = false;
      const progress = (index: number) => {
        reported = index;
        if (!deps.frame) return set({ progressIndex: reported });
        if (waiting) return;
        waiting = true;
        deps.frame(() => {
          waiting = false;
          if (!over) set({ progressIndex: reported });
        });
      };
      try {
        const tx = await runCleanup(
          deps.client,
          'sheet',
          items.map((i) => planItem(i, i.source)),
          {
            options: { permanent },
            onMessage: (m) => {
              if (m.event === 'item') progress(m.data.index + 1);
            },
          },
        );
        const gone = new Set(
          tx.items.filter((i) => i.outcome === 'removed' || i.outcome === 'held').map((i) => i.path),
        );
        // What stays staged says why, as the run said it; an item the run did not reach says nothing.
        const failures = new Map(tx.items.filter((i) => i.outcome === 'failed').map((i) => [i.path, i.error ?? undefined]));
        over = true;
        set({
          items: get().items.filter((i) => !gone.has(i.path)).map(({ failure: _, ...i }) => {
            const failure = failures.get(i.path);
            return failure === undefined ? i : { ...i, failure };
          }),
          running: false, report: tx, progressIndex: -1,
        });
        return tx;
      } catch {
        over = true;
        set({ running: false, progressIndex: -1 });
        return null;
      }
    },

    async cancel() {
      try {
        await deps.client.cleanupCancel();
      } catch {
        // The run ends on its own; nothing is lost by a cancel that did not arrive.
      }
    },
  }));
}
