import { describe, expect, it, vi } from 'vitest';
import type { MaintenanceId, MaintenanceResult, MaintenanceTask } from '../../ipc';
import { createPerformanceStore } from './store';

const task = (id: MaintenanceId, over: Partial<MaintenanceTask> = {}): MaintenanceTask => ({
  id, title: id, summary: '', needsAdmin: false, recommended: false, lastRun: null, unavailable: null, ...over,
});

const TASKS = [task('dns', { recommended: true }), task('fonts'), task('spotlight', { recommended: true, unavailable: 'Needs macOS.' })];

function setup(run: (ids: MaintenanceId[], onMessage?: (id: MaintenanceId) => void) => Promise<MaintenanceResult[]>) {
  const deps = {
    client: {
      maintenanceList: vi.fn(async () => TASKS),
      securityStartup: vi.fn(async () => ({ items: [], loginItemsRead: false })),
      activityNow: vi.fn(async () => null as never),
      maintenanceRun: vi.fn(run),
    },
    markFindings: vi.fn(),
    recordActivity: vi.fn(),
    minScanMs: 0,
  };
  return { deps, store: createPerformanceStore(deps) };
}

describe('performance store', () => {
  it('picks the recommended tasks after a scan and flags findings', async () => {
    const { deps, store } = setup(async () => []);
    await store.getState().scan();
    expect(store.getState().phase).toBe('results');
    expect([...store.getState().selected].sort()).toEqual(['dns', 'spotlight']);
    expect(deps.markFindings).toHaveBeenLastCalledWith('performance', true);
  });

  it('runs the picked tasks that are available, follows their progress and records what succeeded', async () => {
    const { deps, store } = setup(async (ids, onMessage) => {
      ids.forEach((id) => onMessage?.(id));
      return ids.map((id) => ({ id, ok: id === 'dns', message: id === 'dns' ? 'DNS cache flushed.' : 'No.' }));
    });
    await store.getState().scan();
    store.getState().toggle(['fonts'], true);
    await store.getState().run();
    expect(deps.client.maintenanceRun.mock.calls[0][0]).toEqual(['dns', 'fonts']);
    expect(store.getState()).toMatchObject({ phase: 'done', started: ['dns', 'fonts'], current: null });
    expect(store.getState().selected.size).toBe(0);
    expect(deps.recordActivity).toHaveBeenCalledWith(expect.objectContaining({ module: 'performance', kind: 'tasksRun', items: 1 }));
    expect(deps.markFindings).toHaveBeenLastCalledWith('performance', false);
  });

  it('goes back to the review with the native sentence when the run fails, recording nothing', async () => {
    const { deps, store } = setup(async () => Promise.reject({ code: 'engine', message: 'The administrator password was not given.' }));
    await store.getState().scan();
    await store.getState().run(['dns']);
    expect(store.getState()).toMatchObject({ phase: 'review', error: 'The administrator password was not given.' });
    expect(deps.recordActivity).not.toHaveBeenCalled();
  });

  it("drops a stopped scan's late answer, also when a new scan has started meanwhile", async () => {
    const { deps, store } = setup(async () => []);
    const answers: ((tasks: MaintenanceTask[]) => void)[] = [];
    deps.client.maintenanceList.mockImplementation(() => new Promise((resolve) => answers.push(resolve)));
    const first = store.getState().scan();
    store.getState().reset();
    const second = store.getState().scan();
    expect(answers).toHaveLength(2);
    answers[0]([task('snapshots', { recommended: true })]);
    await first;
    expect(store.getState().phase).toBe('scanning');
    expect(deps.markFindings).not.toHaveBeenCalled();
    answers[1](TASKS);
    await second;
    expect(store.getState().tasks.map((t) => t.id)).toEqual(['dns', 'fonts', 'spotlight']);
    expect([...store.getState().selected].sort()).toEqual(['dns', 'spotlight']);
  });
});
