import { describe, expect, it, vi } from 'vitest';
import type { ScanMessage, TreeSummary } from '../ipc';
import { createScanStore, labelFor, pushRecent, scanFraction, startupVolume, targetKey, type ScanDeps } from './scan';

const summary = (over: Partial<TreeSummary> = {}): TreeSummary => ({
  scanId: 1, root: 0, rootName: 'Mac', rootPath: '/', bytes: 100, logical: 100, compressed: 0, files: 10, dirs: 2,
  nodes: 12, errors: 0, partial: false, elapsedMs: 5, scannedAt: 1, volume: {} as TreeSummary['volume'],
  typeBytes: [], ageBytes: [], ...over,
});

function fakeDeps(over: Partial<ScanDeps['client']> = {}) {
  const handlers: ((m: ScanMessage) => void)[] = [];
  const client = {
    scanStart: vi.fn(async (_t, onMessage: (m: ScanMessage) => void) => {
      handlers.push(onMessage);
      return handlers.length;
    }),
    scanCancel: vi.fn(async () => null),
    treeSummary: vi.fn(async () => { throw { code: 'no_tree', message: 'Nothing has been scanned yet.' }; }),
    lastScan: vi.fn(async () => null),
    fdaStatus: vi.fn(async () => false),
    volumesList: vi.fn(async () => []),
    snapshotsList: vi.fn(async () => []),
    snapshotSave: vi.fn(async () => ({})),
    ...over,
  } as unknown as ScanDeps['client'];
  const deps: ScanDeps = {
    client, storage: null, inShell: false, settings: () => ({ exclusions: [], crossVolumes: false, autoSnapshot: true, notifications: true }),
    setTab: vi.fn(), resetView: vi.fn(), homeDir: async () => null, notify: vi.fn(async () => {}), hasFocus: () => true, now: () => 1000,
  };
  return { deps, handlers, client };
}

describe('scan store', () => {
  it('labels targets and keys their totals', () => {
    expect(labelFor({ kind: 'folder', path: '/' })).toBe('/');
    expect(labelFor({ kind: 'folder', path: '/Users/a/Movies/' })).toBe('Movies');
    expect(targetKey({ kind: 'folder', path: '/' })).toBe('folder:/');
    expect(labelFor({ kind: 'entireMac' })).toBe('This Computer');
  });

  it('takes the volume mounted at "/", else the first', () => {
    const v = (mountPoint: string) => ({ mountPoint }) as never;
    expect(startupVolume([v('/boot'), v('/')])).toMatchObject({ mountPoint: '/' });
    expect(startupVolume([v('/boot')])).toMatchObject({ mountPoint: '/boot' });
    expect(startupVolume([])).toBeNull();
  });

  it('bounds progress at 99 per cent, following files before bytes', () => {
    const p = { files: 50, dirs: 0, bytes: 900, errors: 0, current: '', elapsedMs: 0 };
    expect(scanFraction(p, { files: 40 })).toBe(0.99);
    expect(scanFraction(p, { files: 0, bytes: 1800 })).toBe(0.5);
    expect(scanFraction(p, {})).toBeNull();
    expect(scanFraction(null, { files: 1 })).toBeNull();
  });

  it('keeps five recent targets, newest first, one per label', () => {
    let recent = pushRecent([], { kind: 'home' }, 1);
    for (const path of ['/a', '/b', '/c', '/d', '/e']) recent = pushRecent(recent, { kind: 'folder', path }, 2);
    recent = pushRecent(recent, { kind: 'folder', path: '/c' }, 3);
    expect(recent.map((r) => r.label)).toEqual(['c', 'e', 'd', 'b', 'a']);
  });

  it('applies only the newest start\'s messages', async () => {
    const { deps, handlers } = fakeDeps();
    const store = createScanStore(deps);
    await store.getState().start({ kind: 'home' });
    await store.getState().start({ kind: 'entireMac' });
    handlers[0]({ event: 'done', data: summary({ rootName: 'old' }) });
    expect(store.getState().status).toBe('scanning');
    handlers[1]({ event: 'done', data: summary({ rootName: 'new', root: 7 }) });
    expect(store.getState()).toMatchObject({ status: 'ready', summary: { rootName: 'new' } });
    expect(deps.resetView).toHaveBeenCalledWith(7);
    expect(store.getState().recent.map((r) => r.label)).toEqual(['This Computer', 'Home']);
    expect(deps.setTab).toHaveBeenCalledWith('explore');
  });

  it('reports a refused start with its sentence, or the fixed one', async () => {
    const { deps } = fakeDeps({ scanStart: vi.fn(async () => { throw {}; }) } as never);
    const store = createScanStore(deps);
    await store.getState().start({ kind: 'home' }, undefined, { stay: true });
    expect(store.getState()).toMatchObject({ status: 'failed', error: { code: 'engine', message: 'The scan could not start.' } });
    expect(deps.setTab).not.toHaveBeenCalled();
  });

  it('restores the stored summary only when idle, and counts a failing access check as granted', async () => {
    const stored = summary({ rootPath: '/Users/a' });
    const { deps } = fakeDeps({ lastScan: vi.fn(async () => ({ summary: stored, savedAt: 1, findings: null })),
      fdaStatus: vi.fn(async () => { throw new Error('x'); }) } as never);
    const store = createScanStore(deps);
    await store.getState().refreshSummary();
    expect(store.getState()).toMatchObject({ status: 'restored', target: { kind: 'folder', path: '/Users/a' } });
    store.setState({ fdaGranted: false });
    await store.getState().checkFda();
    expect(store.getState().fdaGranted).toBe(true);
  });
});

describe('scan store at the end of a scan', () => {
  it('records no totals, sends no notification and saves no snapshot for a partial scan', async () => {
    const storage = new Map<string, string>();
    const { deps, handlers, client } = fakeDeps();
    deps.storage = { getItem: (k: string) => storage.get(k) ?? null, setItem: (k: string, v: string) => storage.set(k, v) } as unknown as Storage;
    deps.hasFocus = () => false;
    deps.inShell = true;
    const store = createScanStore(deps);
    await store.getState().start({ kind: 'home' });
    handlers[0]({ event: 'done', data: summary({ partial: true }) });
    expect(store.getState()).toMatchObject({ status: 'ready', summary: { partial: true } });
    expect(storage.has('vusk.scan-totals.v2')).toBe(false);
    expect(deps.notify).not.toHaveBeenCalled();
    expect(client.snapshotSave).not.toHaveBeenCalled();
  });

  it('estimates a whole-disk scan from the startup volume, the first one when none is at "/"', async () => {
    const { deps } = fakeDeps({ volumesList: vi.fn(async () => [{ mountPoint: '/data', used: 500 }]) } as never);
    const store = createScanStore(deps);
    await store.getState().start({ kind: 'entireMac' });
    await vi.waitFor(() => expect(store.getState().estimate).toEqual({ bytes: 500 }));
  });
});
