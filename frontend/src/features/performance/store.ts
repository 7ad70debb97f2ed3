// The Performance store: maintenance tasks, startup items and one activity sample, and the maintenance run. It
// takes the client, the findings flag and the history as dependencies; use_performance.ts binds the window's one.
import { create } from 'zustand';
import type { Client } from '../../ipc';
import type { ActivitySample, MaintenanceResult, MaintenanceTask, StartupItem } from '../../ipc/types';
import { errorText } from '../../ui/error_text';
import type { NewHistoryRecord } from '../../app/history';
import { pickedTasks } from './rows';
import { singleFlight } from '../../app/single_flight';

export type PerformancePhase = 'intro' | 'scanning' | 'results' | 'review' | 'running' | 'done';
export type Section = 'vitals' | 'tasks' | 'login' | 'background' | 'heavy';

export interface PerformanceState {
  phase: PerformancePhase;
  tasks: MaintenanceTask[];
  startup: { items: StartupItem[] } | null;
  activity: ActivitySample | null;
  selected: Set<string>;
  section: Section;
  current: string | null;
  started: string[];
  results: MaintenanceResult[];
  error: string | null;
  scan(): Promise<void>;
  review(section?: Section): void;
  back(): void;
  setSection(section: Section): void;
  toggle(ids: string[], on: boolean): void;
  run(ids?: string[]): Promise<void>;
  dropStartup(id: string): void;
  refreshActivity(): Promise<void>;
  reset(): void;
}

export interface PerformanceDeps {
  client: Pick<Client, 'maintenanceList' | 'securityStartup' | 'activityNow' | 'maintenanceRun'>;
  markFindings(module: string, flag: boolean): void;
  recordActivity(entry: NewHistoryRecord): void;
  /** The scan's shortest showing, so its step is seen (0 in tests). */
  minScanMs?: number;
}

const MIN_SCAN_MS = 1600;
const wait = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

export function createPerformanceStore({ client, markFindings, recordActivity, minScanMs = MIN_SCAN_MS }: PerformanceDeps) {
  // A scan stopped meanwhile must not fill the one started after it.
  let scanRun = 0;
  return create<PerformanceState>()((set, get) => ({
  phase: 'intro', tasks: [], startup: null, activity: null, selected: new Set(), section: 'tasks', current: null, started: [],
  results: [], error: null,
  scan: singleFlight(async () => {
    const began = Date.now();
    const run = ++scanRun;
    set({ phase: 'scanning', error: null, results: [] });
    const [tasks, startup, activity] = await Promise.all([
      client.maintenanceList().catch(() => [] as MaintenanceTask[]),
      client.securityStartup().catch(() => null),
      client.activityNow(true).catch(() => null),
    ]);
    await wait(Math.max(0, minScanMs - (Date.now() - began)));
    if (run !== scanRun || get().phase !== 'scanning') return;
    const recommended = tasks.filter((t) => t.recommended).map((t) => t.id);
    set({ phase: 'results', tasks, startup, activity, selected: new Set(recommended) });
    markFindings('performance', recommended.length > 0);
  }, () => get().phase === 'scanning'),
  review(section) {
    set(section ? { phase: 'review', section } : { phase: 'review' });
  },
  back() {
    if (get().phase === 'review') set({ phase: 'results' });
  },
  setSection(section) {
    set({ section });
  },
  toggle(ids, on) {
    const next = new Set(get().selected);
    for (const id of ids) if (on) next.add(id); else next.delete(id);
    set({ selected: next });
  },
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
  reset() {
    scanRun += 1;
    set({ phase: 'intro', results: [], error: null, current: null });
  },
}));
}
