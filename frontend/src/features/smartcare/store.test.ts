import { describe, expect, it, vi } from 'vitest';
import type { MaintenanceTask, Transaction } from '../../ipc';
import { tx } from '../activity/testing';
import { createSmartCareStore, type SmartCareDeps } from './store';

type Deferred = { resolve(): void; promise: Promise<void> };
const deferred = (): Deferred => {
  let resolve = () => {};
  const promise = new Promise<void>((r) => (resolve = r));
  return { resolve, promise };
};

const task = (id: string, needsAdmin: boolean): MaintenanceTask =>
  ({ id, title: id, summary: '', needsAdmin, recommended: true, lastRun: null, unavailable: null }) as MaintenanceTask;

// Module stores as plain mutable objects; each scan sets the phase it would end in.
function setup(over: { cleanTx?: Transaction | null; selected?: string[]; threats?: number; tasks?: MaintenanceTask[];
  failScan?: string; lensCoversHome?: boolean; hold?: Deferred; appsScan?: boolean } = {}) {
  const cleanup = {
    selected: new Set(over.selected ?? ['/junk']),
    scan: vi.fn(async () => {
      await over.hold?.promise;
      if (over.failScan === 'cleanup') return null;
      return { bytes: 10 } as never;
    }),
    stop: vi.fn(async () => {}),
    clean: vi.fn(async () => (over.cleanTx === null ? null : { tx: over.cleanTx ?? tx({ bytesRemoved: 30, bytesHeld: 12 }), cancelled: false })),
  };
  const protection = {
    phase: 'intro', outcome: null as unknown, threats: { threats: Array.from({ length: over.threats ?? 1 }, () => ({})) } as never,
    scan: vi.fn(async () => { protection.phase = over.failScan === 'protection' ? 'intro' : 'results'; }),
    stop: vi.fn(async () => {}),
    refreshTraces: vi.fn(async () => {}),
    protect: vi.fn(async () => {
      protection.phase = 'done';
      protection.outcome = { threatsRemoved: 1, tracesCleared: 0, bytes: 0, failures: [], txs: [tx({ id: 'tx-m', label: 'Threats quarantined' })] };
    }),
  };
  const performance = {
    phase: 'intro', tasks: over.tasks ?? [task('dns', false), task('scripts', true)], selected: new Set(['dns', 'scripts']),
    results: [] as { id: string; ok: boolean; message: string }[],
    scan: vi.fn(async () => { performance.phase = 'results'; }),
    run: vi.fn(async (ids?: string[]) => {
      performance.phase = 'done';
      performance.results = (ids ?? []).map((id) => ({ id, ok: true, message: '' }));
    }),
  };
  const applications = { phase: 'intro', scan: vi.fn(async () => {
    if (!over.appsScan) throw new Error('no');
    applications.phase = 'results';
  }) };
  const clutter = {
    phase: 'intro', folder: null as unknown,
    setFolder: vi.fn((f: unknown) => { clutter.folder = f; }),
    scan: vi.fn(async () => { clutter.phase = 'results'; }),
    stop: vi.fn(async () => {}),
  };
  const deps = {
    cleanup: { getState: () => cleanup }, protection: { getState: () => protection },
    performance: { getState: () => performance }, applications: { getState: () => applications },
    clutter: { getState: () => clutter },
    lensCoversHome: () => over.lensCoversHome ?? false,
    homeDir: vi.fn(async () => '/home/me/'),
    markFindings: vi.fn(), now: vi.fn(() => 5000),
  } as unknown as SmartCareDeps;
  return { store: createSmartCareStore(deps), deps, cleanup, protection, performance, clutter, applications };
}

describe('Rired Iroz scan', () => {
  it('runs the five scans at once, marks each card, and includes what can run', async () => {
    const { store, cleanup, clutter, deps } = setup();
    await store.getState().scan();
    const s = store.getState();
    expect(cleanup.scan).toHaveBeenCalledTimes(1);
    expect(s.phase).toBe('results');
    expect(s.scanState).toEqual({ cleanup: 'done', protection: 'done', performance: 'done', applications: 'failed', clutter: 'done' });
    expect([...s.included]).toEqual(['cleanup', 'protection', 'performance']);
    expect(clutter.folder).toEqual({ path: '/home/me/Downloads', label: 'Downloads' });
    expect(deps.markFindings).toHaveBeenCalledWith('smartcare', true);
  });

  it('sorts the home folder when Divuv Uzuv holds a scan that covers it', async () => {
    const { store, clutter, deps } = setup({ lensCoversHome: true });
    await store.getState().scan();
    expect(clutter.folder).toEqual({ path: null, label: 'Home folder' });
    expect(deps.homeDir).not.toHaveBeenCalled();
  });

  it('includes nothing without selected junk, matches or quiet tasks, and never a failed card', async () => {
    const { store, deps } = setup({ selected: [], threats: 0, tasks: [task('scripts', true)] });
    await store.getState().scan();
    expect(store.getState().included.size).toBe(0);
    expect(deps.markFindings).toHaveBeenCalledWith('smartcare', false);
    const failed = setup({ failScan: 'protection' });
    await failed.store.getState().scan();
    expect(failed.store.getState().scanState.protection).toBe('failed');
    expect(failed.store.getState().included.has('protection')).toBe(false);
  });

  it('stops back to the intro; the scans ending later include nothing', async () => {
    const hold = deferred();
    const { store, cleanup, protection, clutter } = setup({ hold });
    const scanning = store.getState().scan();
    await store.getState().stop();
    expect(store.getState().phase).toBe('intro');
    expect([cleanup.stop, protection.stop, clutter.stop].every((f) => f.mock.calls.length === 1)).toBe(true);
    hold.resolve();
    await scanning;
    expect(store.getState()).toMatchObject({ phase: 'intro', scanState: { cleanup: 'waiting', protection: 'waiting' } });
    expect(store.getState().included.size).toBe(0);
  });
});

describe('Rired Iroz run', () => {
  it('runs cleanup, protection and performance in order, adding what each cleaned', async () => {
    const { store, performance } = setup();
    await store.getState().scan();
    await store.getState().run();
    const s = store.getState();
    expect(s.phase).toBe('done');
    expect(s.runState).toMatchObject({ cleanup: 'done', protection: 'done', performance: 'done' });
    expect(s.freed).toBe(42);
    expect(s.txs.map((t) => t.id)).toEqual(['tx-1', 'tx-m']);
    expect(performance.run).toHaveBeenCalledWith(['dns']);  // only the task that needs no password
    expect(s.figures).toEqual({ cleaned: 42, tasks: 1, tried: 1, threats: 1 });
  });

  it('reads Applications and the privacy list again once the Run moved something, so they show what is left', async () => {
    const moved = tx({ bytesRemoved: 30, items: [{ path: '/junk', outcome: 'removed' } as Transaction['items'][number]] });
    const { store, applications, protection } = setup({ cleanTx: moved, appsScan: true });
    await store.getState().scan();
    expect(applications.scan).toHaveBeenCalledTimes(1);
    await store.getState().run();
    expect(applications.scan).toHaveBeenCalledTimes(2);
    expect(protection.refreshTraces).toHaveBeenCalledTimes(1);  // the privacy list without what the Run removed

    // Nothing moved: no second read.
    const still = setup({ cleanTx: tx({ items: [] }), appsScan: true });
    still.protection.protect.mockImplementationOnce(async () => { throw new Error('x'); });
    await still.store.getState().scan();
    await still.store.getState().run();
    expect(still.applications.scan).toHaveBeenCalledTimes(1);
    expect(still.protection.refreshTraces).not.toHaveBeenCalled();
  });

  it('sends the thumbnail reset beside the cleanup of the thumbnail cache and counts what the engine answers', async () => {
    // The cleanup step removes the cache as junk; the reset then finds it empty, which is a reset cache.
    const thumbs = tx({ bytesRemoved: 90, items: [{ path: '/home/me/.cache/thumbnails', outcome: 'removed' } as Transaction['items'][number]] });
    const { store, performance, cleanup } = setup({ cleanTx: thumbs, threats: 0, tasks: [task('quickLook', false)] });
    performance.selected = new Set(['quickLook']);
    await store.getState().scan();
    expect([...store.getState().included]).toEqual(['cleanup', 'performance']);
    await store.getState().run();
    expect(cleanup.clean.mock.invocationCallOrder[0]).toBeLessThan(performance.run.mock.invocationCallOrder[0]);
    expect(performance.run).toHaveBeenCalledWith(['quickLook']);
    expect(store.getState().runState).toMatchObject({ cleanup: 'done', performance: 'done' });
    expect(store.getState().figures).toMatchObject({ tasks: 1, tried: 1 });

    // An answer that the reset failed is a failed step, with the count of what ran.
    const failing = setup({ threats: 0, tasks: [task('quickLook', false)] });
    failing.performance.selected = new Set(['quickLook']);
    failing.performance.run.mockImplementationOnce(async () => {
      failing.performance.phase = 'done';
      failing.performance.results = [{ id: 'quickLook', ok: false, message: 'Some thumbnails could not be removed.' }];
    });
    await failing.store.getState().scan();
    await failing.store.getState().run();
    expect(failing.store.getState().runState.performance).toBe('failed');
    expect(failing.store.getState().figures).toMatchObject({ tasks: 0, tried: 1 });
  });

  it('marks a failed step and goes on with the next', async () => {
    const { store, protection } = setup({ cleanTx: tx({ status: 'partial', bytesRemoved: 5 }) });
    protection.protect.mockImplementationOnce(async () => { throw new Error('x'); });
    await store.getState().scan();
    await store.getState().run();
    expect(store.getState().runState).toMatchObject({ cleanup: 'failed', protection: 'failed', performance: 'done' });
    expect(store.getState().freed).toBe(5);
  });

  it('does nothing with nothing included, and runs only the included cards', async () => {
    const { store, cleanup, performance } = setup();
    await store.getState().run();
    expect(store.getState().phase).toBe('intro');
    await store.getState().scan();
    store.getState().include('cleanup', false);
    await store.getState().run();
    expect(cleanup.clean).not.toHaveBeenCalled();
    expect(performance.run).toHaveBeenCalled();
  });
});
