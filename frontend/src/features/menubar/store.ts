// The popover's task machine: one junk scan, clean or malware check at a time, started from its cards and
// tiles. The client, the activity record and the volume refetch are handed in.
import { createStore } from 'zustand/vanilla';
import type { Client, PlanItem } from '../../ipc';
import type { NewHistoryRecord } from '../../window/history';
import { errorText } from '../../ui/error_text';
import { buildGroups } from '../cleanup/groups';
import { runCleanup } from '../staging/callers';
import { planItem } from '../staging/plan_item';
import type { Task } from './rules';

export type MenuBarApi = Pick<Client, 'quickScan' | 'quickScanCancel' | 'cleanupRun' | 'recoveryTrim' | 'cleanupCancel' |
  'securityScanStart' | 'securityScanCancel'>;

export interface MenuBarDeps {
  client: MenuBarApi;
  record(entry: NewHistoryRecord): void;
  /** The window-wide findings this check's matches replace. */
  reportThreats(report: { scanned: number; threats: readonly { path: string; name: string }[] }, at: number): void;
  refetchVolumes(): void;
}

export interface MenuBarState {
  task: Task;
  /** Matches found by a malware check of this popover; null before one finished. */
  malwareFound: number | null;
  junkScan(): Promise<void>;
  clean(): Promise<void>;
  malwareCheck(): Promise<void>;
  stop(): Promise<void>;
  idle(): void;
}

/** Every safe item of the report, with its group's label as the category and the identity it was listed with. */
export function safeItems(report: Parameters<typeof buildGroups>[0]): PlanItem[] {
  return buildGroups(report).flatMap((g) => g.items.filter((i) => i.safety === 'safe').map((i) => planItem(i, g.label)));
}

export function createMenuBarStore({ client, record, reportThreats, refetchVolumes }: MenuBarDeps) {
  return createStore<MenuBarState>()((set, get) => {
    const still = (kind: Task['kind']) => get().task.kind === kind;
    return {
      task: { kind: 'idle' },
      malwareFound: null,

      async junkScan() {
        set({ task: { kind: 'junk-scan', progress: 0, bytes: 0, label: 'Starting' } });
        try {
          const report = await client.quickScan((m) => {
            if (!still('junk-scan')) return;
            set({ task: { kind: 'junk-scan', progress: m.total > 0 ? m.done / m.total : 0, bytes: m.bytes, label: m.label } });
          });
          if (report.cancelled) return set({ task: { kind: 'stopped', what: 'The junk scan' } });
          const items = safeItems(report);
          set({ task: { kind: 'junk-found', report, bytes: items.reduce((n, i) => n + i.bytes, 0), count: items.length } });
          record({ module: 'cleanup', kind: 'scanned', bytes: report.bytes, items: report.items, label: 'Junk scan (menu bar)', ms: report.tookMs });
        } catch (e) {
          set({ task: { kind: 'error', message: errorText(e, 'The junk scan could not finish.') } });
        }
      },

      async clean() {
        const task = get().task;
        if (task.kind !== 'junk-found') return;
        const items = safeItems(task.report);
        set({ task: { kind: 'junk-clean', done: 0, total: items.length, bytes: 0 } });
        try {
          const tx = await runCleanup(client, 'menuBarJunk', items, {
            onMessage: (m) => {
              const now = get().task;
              if (m.event !== 'item' || now.kind !== 'junk-clean') return;
              const counted = m.data.item.outcome === 'removed' || m.data.item.outcome === 'held';
              set({ task: { ...now, done: now.done + 1, bytes: now.bytes + (counted ? m.data.item.bytesDone : 0) } });
            },
          });
          set({ task: { kind: 'junk-done', tx } });
          refetchVolumes();
        } catch (e) {
          set({ task: { kind: 'error', message: errorText(e, 'The clean could not finish.') } });
        }
      },

      async malwareCheck() {
        set({ task: { kind: 'malware-scan', scanned: 0, total: 0, found: 0 } });
        try {
          const report = await client.securityScanStart((m) => {
            if (m.event !== 'progress' || !still('malware-scan')) return;
            set({ task: { kind: 'malware-scan', scanned: m.data.scanned, total: m.data.total, found: m.data.found } });
          });
          if (report.cancelled) return set({ task: { kind: 'stopped', what: 'The malware check' } });
          record({ module: 'protection', kind: 'threatsChecked', bytes: 0, items: report.scanned, label: 'Malware scan (menu bar)' });
          reportThreats(report, Date.now());
          set({ task: { kind: 'malware-done', report }, malwareFound: report.threats.length });
        } catch (e) {
          set({ task: { kind: 'error', message: errorText(e, 'The malware check could not finish.') } });
        }
      },

      async stop() {
        const kind = get().task.kind;
        const cancel = kind === 'junk-scan' ? client.quickScanCancel : kind === 'junk-clean' ? client.cleanupCancel
          : kind === 'malware-scan' ? client.securityScanCancel : null;
        try {
          await cancel?.();
        } catch {
          // the job ends by itself; its answer still moves the card on
        }
      },

      idle() {
        set({ task: { kind: 'idle' } });
      },
    };
  });
}
