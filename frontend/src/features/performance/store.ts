// The Performance store: maintenance tasks, startup items and one activity sample, and the maintenance run. It
// takes the client, the findings flag and the history as dependencies; use_performance.ts binds the window's one.
import type { Client } from '../../ipc';
import type { ActivitySample, MaintenanceResult, MaintenanceTask, StartupItem } from '../../ipc/types';
import { errorText } from '../../ui/error_text';
import type { NewHistoryRecord } from '../../window/history';
import { createFlowStore, type FlowState } from '../../ui/review/flow';
import { pickedTasks } from './rows';

export type PerformancePhase = 'intro' | 'scanning' | 'results' | 'review' | 'running' | 'done';
export type Section = 'vitals' | 'tasks' | 'login' | 'background' | 'heavy';

export interface PerformanceState extends FlowState<string, Section> {
  phase: PerformancePhase;
  tasks: MaintenanceTask[];
  startup: { items: StartupItem[] } | null;
  activity: ActivitySample | null;
  current: string | null;
  started: string[];
  results: MaintenanceResult[];
  scan(): Promise<void>;
  run(ids?: string[]): Promise<void>;
  dropStartup(id: string): void;
  refreshActivity(): Promise<void>;
}

interface Read {
  tasks: MaintenanceTask[];
  startup: { items: StartupItem[] } | null;
  activity: ActivitySample | null;
}

export interface PerformanceDeps {
  client: Pick<Client, 'maintenanceList' | 'securityStartup' | 'activityNow' | 'maintenanceRun'>;
  markFindings(module: string, flag: boolean): void;
  recordActivity(entry: NewHistoryRecord): void;
  /** The scan's shortest showing, so its step is seen (0 in tests). */
  minScanMs?: number;
}

const MIN_SCAN_MS = 1600;
const recommended = (tasks: MaintenanceTask[]) => tasks.filter((t) => t.recommended).map((t) => t.id);

export function createPerformanceStore({ client, markFindings, recordActivity, minScanMs = MIN_SCAN_MS }: PerformanceDeps) {
  return createFlowStore<PerformanceState, Read>({
  section: 'tasks',
  async gather() {
    const [tasks, startup, activity] = await Promise.all([
      client.maintenanceList().catch(() => [] as MaintenanceTask[]),
      client.securityStartup().catch(() => null),
      client.activityNow(true).catch(() => null),
    ]);
    return { tasks, startup, activity };
  },
  found: (read) => ({ ...read, selected: new Set(recommended(read.tasks)) }),
  scanned: (read) => markFindings('performance', recommended(read.tasks).length > 0),
  starting: { results: [] },
  cleared: { results: [], current: null },
  join: true,
  minShowMs: minScanMs,
  own: (set, get) => ({
  tasks: [], startup: null, activity: null, current: null, started: [], results: [],
  async run(ids) {
    const chosen = (ids ? get().tasks.filter((t) => ids.includes(t.id) && !t.unavailable) : pickedTasks(get().tasks, get().selected))
      .map((t) => t.id);
    if (chosen.length === 0) return;
    set({ phase: 'running', current: null, started: [], results: [], error: null });
    try {
      const results = await client.maintenanceRun(chosen, (id) => set({ current: id, started: [...get().started, id] }));
      const tasks = await client.maintenanceList().catch(() => get().tasks);
      set({ phase: 'done', results, tasks, current: null, selected: new Set() });
      markFindings('performance', false);
      const ok = results.filter((r) => r.ok).length;
      if (ok > 0) recordActivity({ module: 'performance', kind: 'tasksRun', bytes: 0, items: ok, label: 'Maintenance' });
    } catch (e) {
      set({ phase: 'review', current: null, error: errorText(e, 'The tasks could not run.') });
    }
  },
  dropStartup(id) {
    const startup = get().startup;
    if (startup) set({ startup: { items: startup.items.filter((i) => i.id !== id) } });
  },
  async refreshActivity() {
    const activity = await client.activityNow(true).catch(() => null);
    if (activity) set({ activity });
  },
  }),
  });
}
