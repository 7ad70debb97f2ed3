import { describe, expect, it, vi } from 'vitest';
import type { CleanupMessage, QuickScanMessage, QuickScanResult, Transaction, TxItem } from '../../ipc';
import { CLEAN_FAILED, SCAN_FAILED, createCleanupStore, type CleanupDeps } from './store';

const item = (path: string, bytes: number, safety: 'safe' | 'review' | 'protected' = 'safe') =>
  ({ path, name: path.slice(1), bytes, files: 1, warn: null, safety, why: null, open: null });

const REPORT: QuickScanResult = {
  groups: [
    { kind: 'caches', slug: 'caches', label: 'User cache files', note: 'n.', icon: 'history', bytes: 30, count: 3, warn: false,
      items: [item('/a', 20), item('/b', 10, 'review'), item('/p', 5, 'protected')] },
    { kind: 'trash', slug: 'trash', label: 'Trash', note: 't.', icon: 'trash-2', bytes: 7, count: 1, warn: false, items: [item('/t', 7)] },
  ],
  dev: [], bytes: 27, items: 4, tookMs: 12, cancelled: false,
};

function txOf(items: { path: string; outcome: TxItem['outcome']; bytesDone: number }[]): Transaction {
  return {
    id: 'tx-1', module: 'cleanup', label: 'Junk Cleanup', startedAt: 1, completedAt: 2, status: 'completed',
    items: items.map((i) => ({ ...i, category: 'c', bytesPlanned: i.bytesDone, disposition: 'remove', heldAt: null, error: null, reason: '' })),
    bytesPlanned: 0, bytesRemoved: 0, bytesHeld: 0, bytesFailed: 0, freeBefore: [], freeAfter: [], cancelled: false, interrupted: false,
  };
}

function setup(over: Partial<CleanupDeps['client']> = {}) {
  let release: (r: QuickScanResult) => void = () => {};
  const progress: ((m: QuickScanMessage) => void)[] = [];
  const client = {
    quickScan: vi.fn((onMessage?: (m: QuickScanMessage) => void) => {
      if (onMessage) progress.push(onMessage);
      return new Promise<QuickScanResult>((resolve) => { release = resolve; });
    }),
    quickScanCancel: vi.fn(async () => null),
    cleanupPlan: vi.fn(async (items: { path: string }[]) => items.map((i) => ({ path: i.path, disposition: 'hold' }))),
    cleanupRun: vi.fn(),
    cleanupCancel: vi.fn(async () => null),
    ...over,
  } as unknown as CleanupDeps['client'];
  const deps = { client, markFindings: vi.fn(), recordActivity: vi.fn() };
  const store = createCleanupStore(deps);
  return { store, deps, client, finish: (r: QuickScanResult) => release(r), progress };
}

describe('cleanup store', () => {
  it('scans with live progress, selects what is safe and records the scan', async () => {
    const { store, deps, finish, progress } = setup();
    const done = store.getState().scan();
    expect(store.getState().phase).toBe('scanning');
    progress[0]({ label: 'Log files', done: 1, total: 28, bytes: 20 });
    expect(store.getState().progress?.label).toBe('Log files');
    finish(REPORT);
    await done;
    const s = store.getState();
    expect(s.phase).toBe('results');
    expect([...s.selected]).toEqual(['/a', '/t']);
    expect(s.section).toBe('caches');
    expect(s.progress).toBeNull();
    expect(deps.markFindings).toHaveBeenCalledWith('cleanup', true);
    expect(deps.recordActivity).toHaveBeenCalledWith({ module: 'cleanup', kind: 'scanned', bytes: 27, items: 4, label: 'Junk scan', ms: 12 });
  });

  it('drops the answer of a stopped scan and shows a failure on the intro', async () => {
    const { store, client, finish } = setup();
    const done = store.getState().scan();
    await store.getState().stop();
    expect(client.quickScanCancel).toHaveBeenCalled();
    finish(REPORT);
    expect(await done).toBeNull();
    expect(store.getState().phase).toBe('intro');
    expect(store.getState().report).toBeNull();

    const failing = setup({ quickScan: vi.fn(async () => { throw { code: 'io', message: '' }; }) });
    await failing.store.getState().scan();
    expect(failing.store.getState().phase).toBe('intro');
    expect(failing.store.getState().error).toBe(SCAN_FAILED);
  });

  it('keeps a stopped scan\'s late answer, report or failure, out of the scan started after it', async () => {
    const releases: ((r: QuickScanResult) => void)[] = [];
    const fails: ((e: unknown) => void)[] = [];
    const quickScan = vi.fn(() => new Promise<QuickScanResult>((resolve, reject) => { releases.push(resolve); fails.push(reject); }));
    for (const late of ['report', 'failure'] as const) {
      releases.length = 0;
      fails.length = 0;
      const { store } = setup({ quickScan });
      const first = store.getState().scan();
      await store.getState().stop();
      const second = store.getState().scan();
      if (late === 'report') releases[0]({ ...REPORT, cancelled: true, groups: [] });
      else fails[0]({ code: 'cancelled', message: 'Stopped.' });
      expect(await first).toBeNull();
      expect(store.getState().phase).toBe('scanning');
      expect(store.getState().error).toBeNull();
      releases[1](REPORT);
      expect(await second).toEqual(REPORT);
      expect(store.getState().phase).toBe('results');
      expect(store.getState().groups.map((g) => g.key)).toHaveLength(2);
    }
  });

  it('reviews with the plan and cleans the selection, group by group', async () => {
    let send: (m: CleanupMessage) => void = () => {};
    const cleanupRun = vi.fn(async (_m: string, label: string, items: { path: string }[], onMessage: (m: CleanupMessage) => void) => {
      expect(label).toBe('Junk Cleanup');
      send = onMessage;
      expect(items.map((i) => i.path)).toEqual(['/a', '/b', '/t']);
      send({ event: 'item', data: { index: 0, item: { ...txOf([{ path: '/a', outcome: 'removed', bytesDone: 20 }]).items[0] } } });
      send({ event: 'item', data: { index: 1, item: { ...txOf([{ path: '/b', outcome: 'failed', bytesDone: 0 }]).items[0] } } });
      send({ event: 'verifying' });
      return txOf([{ path: '/a', outcome: 'removed', bytesDone: 20 }, { path: '/b', outcome: 'failed', bytesDone: 0 },
        { path: '/t', outcome: 'held', bytesDone: 7 }]);
    });
    const { store, deps, finish } = setup({ cleanupRun } as never);
    const scanned = store.getState().scan();
    finish(REPORT);
    await scanned;
    await store.getState().review('trash');
    expect(store.getState().section).toBe('trash');
    expect(store.getState().plan['/a']).toBe('hold');
    store.getState().toggle(['/b', '/p'], true);
    const outcome = await store.getState().clean();
    expect(outcome?.tx.id).toBe('tx-1');
    const s = store.getState();
    expect(s.phase).toBe('done');
    expect(s.cleanedByGroup).toEqual({ caches: 20 });
    expect(s.verifying).toBe(true);
    expect([...s.selected].sort()).toEqual(['/b', '/p']) ;
    expect(s.report?.groups.map((g) => [g.kind, g.count])).toEqual([['caches', 2]]);
    expect(s.groups.map((g) => g.key)).toEqual(['caches']);
    expect(deps.markFindings).toHaveBeenLastCalledWith('cleanup', false);
  });

  it('goes back to the review with the failure sentence', async () => {
    const { store, finish } = setup({ cleanupRun: vi.fn(async () => { throw { code: 'engine' }; }) } as never);
    const scanned = store.getState().scan();
    finish(REPORT);
    await scanned;
    expect(await store.getState().clean()).toBeNull();
    expect(store.getState().phase).toBe('review');
    expect(store.getState().error).toBe(CLEAN_FAILED);
  });
});
