// The protection store: six checks at once, the results and review, protecting (threats held in Recovery,
// traces cleared for good), and the launch-item removal shared with other screens. Receives its client.
import type {
  BrowserExtension, CheckupRow, Client, Permissions, PrivacyTrace, StartupItem, StartupReport, ThreatReport, Transaction,
} from '../../ipc';
import type { NewHistoryRecord } from '../../window/history';
import { errorText } from '../../ui/error_text';
import { createFlowStore, type FlowState, type ScanRun } from '../../ui/review/flow';
import { runCleanup } from '../staging/callers';
import { planItem } from '../staging/plan_item';
import {
  defaultSelection, doneItems, outcomeOf, picked, switchedOffLabel, threatKey, traceKey, type Outcome, type PartName,
  type PartState, type Section,
} from './rows';

export type ProtectionPhase = 'intro' | 'scanning' | 'results' | 'review' | 'working' | 'done';

export type ProtectionApi = Pick<Client, 'privacyTraces' | 'securityPermissions' | 'securityCheckup' |
  'securityExtensions' | 'securityStartup' | 'securityScanStart' | 'securityScanCancel' | 'cleanupRun' | 'recoveryTrim' |
  'loginItemRemove' | 'startupUnload'>;

export interface ProtectionHooks {
  markFindings(module: string, flag: boolean): void;
  recordActivity(entry: { module: 'protection'; kind: 'threatsChecked'; bytes: number; items: number; label: string }): void;
  /** The shared findings: a finished check replaces them, a removal takes its files out. */
  reportThreats(report: ThreatReport, at: number): void;
  resolveThreats(paths: Iterable<string>): void;
  now(): number;
}

export interface ScanProgressShown {
  scanned: number;
  total: number;
  current: string;
}

export interface ProtectionState extends FlowState<string, Section> {
  phase: ProtectionPhase;
  parts: Record<PartName, PartState>;
  progress: ScanProgressShown | null;
  threats: ThreatReport | null;
  traces: PrivacyTrace[];
  privacy: Permissions | null;
  checks: CheckupRow[];
  startup: StartupReport | null;
  extensions: BrowserExtension[];
  owner: string | null;
  scannedAt: number | null;
  outcome: Outcome | null;
  scan(): Promise<void>;
  setSection(section: Section, owner?: string): void;
  protect(options?: { threatsOnly?: boolean }): Promise<void>;
  refreshTraces(): Promise<void>;
  dropStartup(id: string): void;
}

const WAITING: Record<PartName, PartState> = {
  startup: 'waiting', malware: 'waiting', traces: 'waiting', permissions: 'waiting', checkup: 'waiting', extensions: 'waiting',
};

export function createProtectionStore(api: ProtectionApi, hooks: ProtectionHooks) {
  // Runs one read of a scan; its answer is dropped when another scan (or a stop) came since.
  const read = async <T,>(run: ScanRun<ProtectionState>, part: PartName, ask: () => Promise<T>,
    keep: (value: T) => Partial<ProtectionState>) => {
    try {
      const value = await ask();
      run.show((s) => ({ ...keep(value), parts: { ...s.parts, [part]: 'done' } }));
    } catch {
      run.show((s) => ({ parts: { ...s.parts, [part]: 'failed' } }));
    }
  };
  return createFlowStore<ProtectionState, void>({
    section: 'malware',
    async gather(run) {
      const mark = (part: PartName, state: PartState) => run.show((s) => ({ parts: { ...s.parts, [part]: state } }));
      const reads = [
        read(run, 'traces', () => api.privacyTraces(), (traces) => ({ traces })),
        read(run, 'permissions', () => api.securityPermissions(), (privacy) => ({ privacy })),
        read(run, 'checkup', () => api.securityCheckup(), (checks) => ({ checks })),
        read(run, 'extensions', () => api.securityExtensions(), (extensions) => ({ extensions })),
      ];
      await read(run, 'startup', () => api.securityStartup(), (startup) => ({ startup }));
      if (!run.live()) return;
      mark('malware', 'active');
      const extra = (run.state().startup?.items ?? []).flatMap((i) => (i.program ? [i.program] : []));
      try {
        const report = await api.securityScanStart((m) => {
          if (m.event === 'progress') run.show({ progress: { scanned: m.data.scanned, total: m.data.total, current: m.data.current } });
        }, extra);
        if (!run.live()) return;
        run.show({ threats: report });
        mark('malware', 'done');
        hooks.reportThreats(report, hooks.now());
      } catch (e) {
        mark('malware', 'failed');
        run.show({ error: errorText(e, 'The malware scan stopped.') });
      }
      await Promise.all(reads);
    },
    found: (_, { threats, traces }) => ({
      selected: defaultSelection(threats, traces), progress: null, scannedAt: hooks.now(),
      section: (threats?.threats.length ?? 0) > 0 ? 'malware' : 'privacy', owner: traces[0]?.owner ?? null,
    }),
    scanned(_, { threats }) {
      hooks.markFindings('protection', (threats?.threats.length ?? 0) > 0);
      hooks.recordActivity({ module: 'protection', kind: 'threatsChecked', bytes: 0, items: threats?.scanned ?? 0, label: 'Malware scan' });
    },
    starting: {
      progress: null, threats: null, outcome: null,
      parts: { startup: 'active', malware: 'waiting', traces: 'active', permissions: 'active', checkup: 'active', extensions: 'active' },
    },
    stopped: { parts: WAITING, progress: null },
    cleared: { outcome: null },
    cancel: () => api.securityScanCancel(),
    own: (set, get) => ({
      parts: WAITING,
      progress: null,
      threats: null,
      traces: [],
      privacy: null,
      checks: [],
      startup: null,
      extensions: [],
      owner: null,
      scannedAt: null,
      outcome: null,

      setSection(section, owner) {
        set(owner === undefined ? { section } : { section, owner });
      },

      async protect(options = {}) {
        const chosen = picked(get().selected, get().threats, get().traces);
        const traces = options.threatsOnly ? [] : chosen.traces;
        if (chosen.threats.length === 0 && traces.length === 0) return;
        set({ phase: 'working', error: null });
        try {
          const txs: Transaction[] = [];
          if (chosen.threats.length > 0)
            txs.push(await runCleanup(api, 'malware',
              chosen.threats.map((t) => planItem({ path: t.path, bytes: t.size, identity: t.identity }, 'Malware'))));
          if (traces.length > 0)
            txs.push(await runCleanup(api, 'privacyTraces',
              traces.flatMap((t) => t.parts.map((p) => planItem(p, 'Privacy')))));
          const outcome = outcomeOf(chosen.threats.map((t) => t.path), traces, txs);
          const done = doneItems(txs);
          const removed = new Set(chosen.threats.filter((t) => done.has(t.path)).map((t) => t.path));
          const cleared = new Set(traces.filter((t) => t.parts.every((p) => done.has(p.path))).map((t) => t.id));
          const threats = get().threats;
          const selected = new Set(get().selected);
          for (const p of removed) selected.delete(threatKey(p));
          for (const id of cleared) selected.delete(traceKey(id));
          set({
            phase: 'done', outcome, selected,
            threats: threats ? { ...threats, threats: threats.threats.filter((t) => !removed.has(t.path)) } : null,
            traces: get().traces.filter((t) => !cleared.has(t.id)),
          });
          hooks.resolveThreats(removed);
          hooks.markFindings('protection', (get().threats?.threats.length ?? 0) > 0);
        } catch (e) {
          set({ phase: 'review', error: errorText(e, 'Quindle could not finish.') });
        }
      },

      async refreshTraces() {
        let fresh: PrivacyTrace[];
        try {
          fresh = await api.privacyTraces();
        } catch {
          return;
        }
        const wasRunning = new Set(get().traces.filter((t) => t.running).map((t) => t.id));
        const selected = new Set(get().selected);
        for (const t of fresh) if (t.defaultOn && !t.running && wasRunning.has(t.id)) selected.add(traceKey(t.id));
        set({ traces: fresh, selected });
      },

      dropStartup(id) {
        const startup = get().startup;
        if (startup) set({ startup: { ...startup, items: startup.items.filter((i) => i.id !== id) } });
      },

    }),
  });
}

export type LaunchApi = Pick<Client, 'loginItemRemove' | 'startupUnload' | 'cleanupRun' | 'recoveryTrim'>;
// Where a switched-off login item is recorded: the screen that did it and the history's writer.
export interface LaunchRecord {
  module: 'protection' | 'performance';
  record(entry: NewHistoryRecord): void;
}

// Removes a launch item: a login item switched off (recorded in the activity history, as it leaves no
// transaction); an agent stopped, then its file held in Recovery. The sentence of the notice to show: success
// ("... will no longer start by itself.") or the failure.
export async function removeLaunchItem(api: LaunchApi, item: StartupItem, record?: LaunchRecord): Promise<{ ok: boolean; message: string }> {
  try {
    if (item.kind === 'loginItem') {
      await api.loginItemRemove(item.name);
      record?.record({ module: record.module, kind: 'tasksRun', bytes: 0, items: 1, label: switchedOffLabel(item.name) });
    } else {
      if (!item.plist) return { ok: false, message: 'It could not be removed.' };
      await api.startupUnload(item.plist);
      const tx = await runCleanup(api, 'startupItem',
        [planItem({ path: item.plist, bytes: 0, identity: item.plistIdentity }, 'Startup items')], { subject: item.name });
      const entry = tx.items.find((i) => i.path === item.plist);
      if (!entry || (entry.outcome !== 'held' && entry.outcome !== 'removed'))
        return { ok: false, message: entry?.error ?? 'It could not be removed.' };
    }
    return { ok: true, message: `${item.name} will no longer start by itself.` };
  } catch (e) {
    return { ok: false, message: errorText(e, 'It could not be removed.') };
  }
}
