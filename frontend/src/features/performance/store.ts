// The Performance store: maintenance tasks, startup items and one activity sample, and the maintenance run.
import { create } from 'zustand';
import { client } from '../../ipc';
import type { ActivitySample, MaintenanceResult, MaintenanceTask, StartupItem } from '../../ipc/types';
import { errorText } from '../../app/error_text';
import { markFindings } from '../../app/findings';
import { recordActivity } from '../../app/history';
import { pickedTasks } from './rows';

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

const MIN_SCAN_MS = 1600;
const wait = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

export const usePerformance = create<PerformanceState>()((set, get) => ({
  phase: 'intro', tasks: [], startup: null, activity: null, selected: new Set(), section: 'tasks', current: null, started: [],
  results: [], error: null,
  async scan() {
    if (get().phase === 'scanning') return;
    const began = Date.now();
    set({ phase: 'scanning', error: null, results: [] });
    const [tasks, startup, activity] = await Promise.all([
      client.maintenanceList().catch(() => [] as MaintenanceTask[]),
      client.securityStartup().catch(() => null),
      client.activityNow(true).catch(() => null),
    ]);
    await wait(Math.max(0, MIN_SCAN_MS - (Date.now() - began)));
    if (get().phase !== 'scanning') return;
    const recommended = tasks.filter((t) => t.recommended).map((t) => t.id);
    set({ phase: 'results', tasks, startup, activity, selected: new Set(recommended) });
    markFindings('performance', recommended.length > 0);
  },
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
    set({ phase: 'intro', results: [], error: null, current: null });
  },
}));
