import { describe, expect, it, vi } from 'vitest';
import type { QuickScanResult, ThreatReport, Transaction } from '../../ipc';
import { createMenuBarStore, safeItems, type MenuBarApi } from './store';

vi.mock('../staging/callers', () => ({
  runCleanup: (api: MenuBarApi, _name: string, items: unknown[], req: { onMessage?: (m: unknown) => void }) =>
    api.cleanupRun('cleanup', 'Junk Cleanup (menu bar)', items as never, req.onMessage as never),
}));

const report = (over: Partial<QuickScanResult> = {}): QuickScanResult => ({
  groups: [{
    kind: 'caches', label: 'Caches', bytes: 3000, items: [
      { path: '/c/a', name: 'a', bytes: 1000, safety: 'safe', why: null, identity: '2049:17' },
      { path: '/c/b', name: 'b', bytes: 2000, safety: 'review', why: null },
      { path: '/c/c', name: 'c', bytes: 500, safety: 'safe', why: null },
    ],
  }] as unknown as QuickScanResult['groups'],
  dev: [], bytes: 3500, items: 3, tookMs: 42, cancelled: false, ...over,
});
const threats = (over: Partial<ThreatReport> = {}): ThreatReport => ({
  scanned: 10, skipped: 0, unreadable: 0, threats: [], rules: 5, version: null, elapsedMs: 1, cancelled: false, places: [], ...over,
});

function setup(api: Partial<MenuBarApi>) {
  const record = vi.fn();
  const refetchVolumes = vi.fn();
  const client = {
    quickScan: vi.fn(), quickScanCancel: vi.fn(async () => null), cleanupRun: vi.fn(), cleanupCancel: vi.fn(async () => null),
    securityScanStart: vi.fn(), securityScanCancel: vi.fn(async () => null), ...api,
  } as unknown as MenuBarApi;
  const reportThreats = vi.fn();
  return { store: createMenuBarStore({ client, record, reportThreats, refetchVolumes }), record, reportThreats, refetchVolumes, client };
}

describe('the popover task machine', () => {
  it('finds the safe items of a junk scan, records it and cleans them', async () => {
    const { store, record, refetchVolumes, client } = setup({
      quickScan: vi.fn(async (on) => {
        on!({ label: 'Caches', done: 1, total: 4, bytes: 900 });
        expect(store.getState().task).toEqual({ kind: 'junk-scan', progress: 0.25, bytes: 900, label: 'Caches' });
        return report();
      }),
      cleanupRun: vi.fn(async (_m, _l, items, on) => {
        // Each with the object the scan listed, where it named one.
        expect(items).toStrictEqual([
          { path: '/c/a', bytes: 1000, category: 'Caches', identity: '2049:17' }, { path: '/c/c', bytes: 500, category: 'Caches' }]);
        on!({ event: 'item', data: { index: 0, item: { outcome: 'removed', bytesDone: 1000 } } } as never);
        on!({ event: 'item', data: { index: 1, item: { outcome: 'failed', bytesDone: 500 } } } as never);
        expect(store.getState().task).toEqual({ kind: 'junk-clean', done: 2, total: 2, bytes: 1000 });
        return { id: 't' } as Transaction;
      }),
    });
    await store.getState().junkScan();
    expect(store.getState().task).toMatchObject({ kind: 'junk-found', bytes: 1500, count: 2 });
    expect(record).toHaveBeenCalledWith({ module: 'cleanup', kind: 'scanned', bytes: 3500, items: 3, label: 'Junk scan (menu bar)', ms: 42 });
    await store.getState().clean();
    expect(store.getState().task).toEqual({ kind: 'junk-done', tx: { id: 't' } });
    expect(refetchVolumes).toHaveBeenCalledOnce();
    expect(client.cleanupRun).toHaveBeenCalledOnce();
  });

  it.each([
    ['junk scan', 'junkScan', { quickScan: vi.fn(async () => report({ cancelled: true })) }, { kind: 'stopped', what: 'The junk scan' }],
    ['malware check', 'malwareCheck', { securityScanStart: vi.fn(async () => threats({ cancelled: true })) }, { kind: 'stopped', what: 'The malware check' }],
    ['junk scan', 'junkScan', { quickScan: vi.fn(async () => { throw { code: 'engine', message: 'This feature is not available yet: quick_scan' }; }) },
      { kind: 'error', message: 'This feature is not available yet: quick_scan' }],
    ['junk scan', 'junkScan', { quickScan: vi.fn(async () => { throw new Error(''); }) }, { kind: 'error', message: 'The junk scan could not finish.' }],
    ['malware check', 'malwareCheck', { securityScanStart: vi.fn(async () => { throw 'gone'; }) }, { kind: 'error', message: 'The malware check could not finish.' }],
  ] as const)('a %s that ends early: %o', async (_, action, api, task) => {
    const { store, record } = setup(api as Partial<MenuBarApi>);
    await (store.getState()[action] as () => Promise<void>)();
    expect(store.getState().task).toEqual(task);
    expect(record).not.toHaveBeenCalled();
  });

  it('a failed clean falls back to its own sentence', async () => {
    const { store } = setup({ quickScan: vi.fn(async () => report()), cleanupRun: vi.fn(async () => { throw null; }) });
    await store.getState().junkScan();
    await store.getState().clean();
    expect(store.getState().task).toEqual({ kind: 'error', message: 'The clean could not finish.' });
  });

  it('a malware check keeps what it found for the health, hands it to the shared findings and records the programs read', async () => {
    const { store, record, reportThreats } = setup({
      securityScanStart: vi.fn(async (on) => {
        on({ event: 'progress', data: { phase: 'scanning', scanned: 4, total: 10, found: 1, current: '' } });
        expect(store.getState().task).toEqual({ kind: 'malware-scan', scanned: 4, total: 10, found: 1 });
        return threats({ threats: [{ path: '/d/x', name: 'OSX.X', rule: 'r', size: 1 }] });
      }),
    });
    await store.getState().malwareCheck();
    expect(store.getState().malwareFound).toBe(1);
    expect(reportThreats).toHaveBeenCalledWith(expect.objectContaining({ threats: [expect.objectContaining({ path: '/d/x' })] }), expect.any(Number));
    expect(store.getState().task.kind).toBe('malware-done');
    expect(record).toHaveBeenCalledWith({ module: 'protection', kind: 'threatsChecked', bytes: 0, items: 10, label: 'Malware scan (menu bar)' });
  });

  it('Stop cancels the job under way, and its answer moves the card on', async () => {
    let finish: (r: QuickScanResult) => void = () => {};
    const { store, client } = setup({ quickScan: vi.fn(() => new Promise<QuickScanResult>((r) => (finish = r))) });
    const running = store.getState().junkScan();
    await store.getState().stop();
    expect(client.quickScanCancel).toHaveBeenCalledOnce();
    expect(client.securityScanCancel).not.toHaveBeenCalled();
    finish(report({ cancelled: true }));
    await running;
    expect(store.getState().task).toEqual({ kind: 'stopped', what: 'The junk scan' });
  });

  it('takes only the safe items of every group', () => {
    expect(safeItems(report()).map((i) => i.path)).toEqual(['/c/a', '/c/c']);
  });
});
