// The Cleanup module's store: the quick junk scan, the review with the engine's plan, the clean with per-group
// progress, and the report as it stands after each clean. Receives its client and page hooks as parameters.
import type { Client, CleanupMessage, QuickScanMessage, QuickScanResult, Transaction } from '../../ipc';
import type { NewHistoryRecord } from '../../window/history';
import { errorText } from '../../ui/error_text';
import { createFlowStore, type FlowState } from '../../ui/review/flow';
import type { DispositionWord } from '../../ui/review/kit';
import { runCleanup } from '../staging/callers';
import { adjustReport, buildGroups, cleanRequest, cleanedPaths, defaultSelection, planRequest, type DisplayGroup } from './groups';

export type CleanupPhase = 'intro' | 'scanning' | 'results' | 'review' | 'cleaning' | 'done';

export interface CleanupOutcome {
  tx: Transaction;
  cancelled: boolean;
}

// The section is the group in focus.
export interface CleanupState extends FlowState<string, string | null> {
  phase: CleanupPhase;
  report: QuickScanResult | null;
  progress: QuickScanMessage | null;
  groups: DisplayGroup[];
  plan: Record<string, DispositionWord>;
  done: number;
  total: number;
  cleanedByGroup: Record<string, number>;
  verifying: boolean;
  outcome: CleanupOutcome | null;
  scan(): Promise<QuickScanResult | null>;
  review(key?: string): Promise<void>;
  clean(): Promise<CleanupOutcome | null>;
  stopClean(): Promise<void>;
  /** The summary handed back a changed transaction (after Undo or Delete from Recovery). */
  replaceTx(tx: Transaction): void;
}

export interface CleanupDeps {
  client: Pick<Client, 'quickScan' | 'quickScanCancel' | 'cleanupPlan' | 'cleanupRun' | 'recoveryTrim' | 'cleanupCancel'>;
  markFindings(module: string, flag: boolean): void;
  recordActivity(entry: NewHistoryRecord): void;
}

export const SCAN_FAILED = 'Quindle could not finish looking for junk.';
export const CLEAN_FAILED = 'Quindle could not finish cleaning.';

export function createCleanupStore(deps: CleanupDeps) {
  return createFlowStore<CleanupState, QuickScanResult>({
    section: null,
    gather: ({ show }) => deps.client.quickScan((message) => show({ progress: message })),
    found(report) {
      const groups = buildGroups(report);
      return { report, groups, selected: new Set(defaultSelection(groups)), section: groups[0]?.key ?? null, progress: null };
    },
    scanned(report) {
      deps.markFindings('cleanup', report.bytes > 0);
      deps.recordActivity({ module: 'cleanup', kind: 'scanned', bytes: report.bytes, items: report.items, label: 'Junk scan',
        ms: report.tookMs });
    },
    starting: { progress: null, outcome: null },
    stopped: { progress: null },
    cleared: { outcome: null, done: 0, total: 0, cleanedByGroup: {} },
    cancel: () => deps.client.quickScanCancel(),
    scanFailed: SCAN_FAILED,
    own: (set, get) => ({
    report: null, progress: null, groups: [], plan: {}, done: 0, total: 0, cleanedByGroup: {}, verifying: false, outcome: null,

    async review(key) {
      const { groups, section } = get();
      const wanted = key ?? section;
      set({ phase: 'review', section: groups.some((g) => g.key === wanted) ? wanted : (groups[0]?.key ?? null) });
      try {
        const planned = await deps.client.cleanupPlan(planRequest(groups));
        const plan: Record<string, DispositionWord> = {};
        for (const item of planned) plan[item.path] = item.disposition;
        set({ plan });
      } catch {
        // the badges stay as they were
      }
    },

    async clean() {
      const { report, groups, selected } = get();
      if (!report || selected.size === 0) return null;
      const { items, keys } = cleanRequest(groups, selected);
      if (items.length === 0) return null;
      set({ phase: 'cleaning', done: 0, total: items.length, cleanedByGroup: {}, outcome: null, verifying: false, error: null });
      const onMessage = (m: CleanupMessage) => {
        if (m.event === 'verifying') set({ verifying: true });
        if (m.event === 'item') {
          const counted = m.data.item.outcome === 'removed' || m.data.item.outcome === 'held';
          const key = keys[m.data.index];
          set((s) => ({
            done: s.done + 1,
            cleanedByGroup: counted && key ? { ...s.cleanedByGroup, [key]: (s.cleanedByGroup[key] ?? 0) + m.data.item.bytesDone } : s.cleanedByGroup,
          }));
        }
      };
      try {
        const tx = await runCleanup(deps.client, 'junk', items, { onMessage });
        const outcome = { tx, cancelled: tx.cancelled };
        const cleaned = cleanedPaths(tx.items);
        const adjusted = adjustReport(get().report ?? report, cleaned);
        const rest = new Set([...get().selected].filter((p) => !cleaned.has(p)));
        set({ outcome, report: adjusted, groups: buildGroups(adjusted), selected: rest, phase: 'done' });
        deps.markFindings('cleanup', false);
        return outcome;
      } catch (e) {
        set({ phase: 'review', error: errorText(e, CLEAN_FAILED) });
        return null;
      }
    },

    async stopClean() {
      try {
        await deps.client.cleanupCancel();
      } catch {
        // the run ends with what it did
      }
    },

    replaceTx(tx) {
      const outcome = get().outcome;
      if (outcome) set({ outcome: { ...outcome, tx } });
    },
    }),
  });
}
