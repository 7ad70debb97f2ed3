import { describe, expect, it, vi } from 'vitest';
import type { DupeReport, NodeRow, SimilarReport, Transaction, TreeSummary, Verdict } from '../../ipc';
import { createClutterStore, reusable, type ClutterDeps, type ScanView } from './store';

const NOW = 2_000_000_000;
const DAY = 86_400;

const node = (path: string, alloc: number, mtime = NOW - 30 * DAY): NodeRow => ({
  id: path.length, name: path.split('/').pop()!, path, kind: 0, category: 8, alloc, files: 1, dirs: 0, mtime, flags: 0,
  share: 0, topCats: [8, 8, 8], hasChildren: false,
});

const DUPES: DupeReport = {
  groups: [{ hash: 'h', size: 60e6, reclaimable: 60e6, files: [
    { id: 1, path: '/home/new.mov', alloc: 60e6, logical: 60e6, mtime: NOW - DAY, isClone: false, reclaimable: 60e6, identity: '7:1' },
    { id: 2, path: '/home/old.mov', alloc: 60e6, logical: 60e6, mtime: NOW - 900 * DAY, isClone: false, reclaimable: 60e6, identity: '7:2' }] }],
  reclaimable: 60e6, candidates: 2, read: 6, elapsedMs: 5, cancelled: false,
};
const SIMILAR: SimilarReport = { groups: [], spare: 0, images: 3, cancelled: false };

function scanSource(view: Partial<ScanView>) {
  let state: ScanView = {
    status: 'idle', target: null, summary: null, progress: null, error: null,
    start: vi.fn(async () => {}), cancel: vi.fn(async () => {}), ...view,
  };
  const listeners = new Set<(s: ScanView) => void>();
  return {
    source: { getState: () => state, subscribe: (l: (s: ScanView) => void) => (listeners.add(l), () => listeners.delete(l)) },
    finish(next: Partial<ScanView>) {
      state = { ...state, ...next };
      listeners.forEach((l) => l(state));
    },
  };
}

const summary = (rootPath: string): TreeSummary => ({ root: 0, rootPath } as TreeSummary);

function setup(view: Partial<ScanView>, over: Partial<ClutterDeps['client']> = {}) {
  const scan = scanSource(view);
  const client = {
    similarStart: vi.fn(async () => SIMILAR),
    similarCancel: vi.fn(async () => null),
    dupesStart: vi.fn(async () => DUPES),
    dupesCancel: vi.fn(async () => null),
    topItems: vi.fn(async () => [node('/home/new.mov', 60e6), node('/home/small.txt', 10)]),
    idOfPath: vi.fn(async () => 7),
    children: vi.fn(async () => [node('/home/Downloads/App.dmg', 5e6, NOW - 9 * DAY)]),
    filesLastUsed: vi.fn(async (paths: string[]) => paths.map(() => null)),
    protectCheck: vi.fn(async (paths: string[]) => paths.map((path) => ({ path, kind: 'allow', reason: null }))),
    cleanupRun: vi.fn(),
    ...over,
  } as unknown as ClutterDeps['client'];
  const marks: [string, boolean][] = [];
  const store = createClutterStore({ client, scan: scan.source, markFindings: (m, f) => marks.push([m, f]), now: () => NOW });
  return { store, client, scan, marks };
}

const READY_HOME: Partial<ScanView> = { status: 'ready', target: { kind: 'entireMac' }, summary: summary('/') };

describe('clutter store', () => {
  it('reuses a scan of the whole Mac for the home folder, and a folder scan only for that folder', () => {
    expect(reusable({ ...READY_HOME } as ScanView, { path: null, label: 'Home folder' })).toBe(true);
    const folderScan = { status: 'ready', target: { kind: 'folder', path: '/a' }, summary: summary('/a') } as ScanView;
    expect(reusable(folderScan, { path: '/a', label: 'a' })).toBe(true);
    expect(reusable(folderScan, { path: '/a/b', label: 'b' })).toBe(false);
    expect(reusable(folderScan, { path: null, label: 'Home folder' })).toBe(false);
  });

  it('sorts a reused scan into sections with the default picks', async () => {
    const { store, client, marks } = setup(READY_HOME);
    await store.getState().scan();
    const s = store.getState();
    expect(s.phase).toBe('results');
    expect(s.large.map((r) => r.path)).toEqual(['/home/new.mov']);
    expect(s.downloads).toHaveLength(1);
    expect([...s.selected].sort()).toEqual(['/home/Downloads/App.dmg', '/home/old.mov']);
    expect(client.idOfPath).toHaveBeenCalledWith('/Downloads');
    expect(client.similarStart).toHaveBeenCalledWith(expect.any(Function), undefined);
    expect(marks).toEqual([['clutter', true]]);
  });

  it('starts a scan of a chosen folder and waits for it; a failed one returns to the intro', async () => {
    const { store, scan } = setup({ status: 'idle' });
    store.getState().setFolder({ path: '/data/Downloads', label: 'Downloads' });
    const running = store.getState().scan();
    await vi.waitFor(() => expect(scan.source.getState().start).toHaveBeenCalledWith({ kind: 'folder', path: '/data/Downloads' }, undefined, { stay: true }));
    scan.finish({ status: 'failed', error: { message: 'Quindle could not read /data/Downloads.' } });
    await running;
    expect(store.getState().phase).toBe('intro');
    expect(store.getState().error).toBe('Quindle could not read /data/Downloads.');
  });

  it('lists a chosen Downloads folder as its own downloads, and leaves a failed search empty', async () => {
    const { store, client } = setup({ status: 'ready', target: { kind: 'folder', path: '/x/Downloads' }, summary: summary('/x/Downloads') },
      { dupesStart: vi.fn(async () => Promise.reject({ code: 'engine', message: 'no' })) } as never);
    store.getState().setFolder({ path: '/x/Downloads', label: 'Downloads' });
    await store.getState().scan();
    expect(client.idOfPath).not.toHaveBeenCalled();
    expect(client.children).toHaveBeenCalledWith({ id: 0, sort: 'size', limit: 500 });
    expect(store.getState().dupes).toBeNull();
    expect(store.getState().phase).toBe('results');
  });

  it('drops the answer of a sort that was stopped', async () => {
    let release: (r: DupeReport) => void = () => {};
    const { store, client } = setup(READY_HOME, { dupesStart: vi.fn(() => new Promise<DupeReport>((r) => (release = r))) } as never);
    const running = store.getState().scan();
    await vi.waitFor(() => expect(client.dupesStart).toHaveBeenCalled());
    await store.getState().stop();
    release(DUPES);
    await running;
    expect(store.getState().phase).toBe('intro');
    expect(client.similarCancel).toHaveBeenCalled();
    expect(client.dupesCancel).toHaveBeenCalled();
  });

  it('a scan stopped while its folder was read leaves the one started after it alone', async () => {
    const { store, scan, client } = setup({ status: 'idle' });
    vi.mocked(scan.source.getState().start).mockImplementation(async () => scan.finish({ status: 'scanning' }));
    store.getState().setFolder({ path: '/data/Downloads', label: 'Downloads' });
    const first = store.getState().scan();
    await vi.waitFor(() => expect(scan.source.getState().start).toHaveBeenCalledTimes(1));
    await store.getState().stop();
    const second = store.getState().scan();
    await vi.waitFor(() => expect(scan.source.getState().start).toHaveBeenCalledTimes(2));
    // Both wait on the one folder read; when it is ready only the second may sort it.
    scan.finish({ status: 'ready', target: { kind: 'folder', path: '/data/Downloads' }, summary: summary('/data/Downloads') });
    await Promise.all([first, second]);
    expect(store.getState().phase).toBe('results');
    expect(client.topItems).toHaveBeenCalledTimes(1);
    expect(client.dupesStart).toHaveBeenCalledTimes(1);
  });

  it('asks the rows\' identities once as they are read, shows the results without waiting, and sends each item with its own', async () => {
    let answer: (verdicts: Verdict[]) => void = () => {};
    const check = vi.fn((_: string[]) => new Promise<Verdict[]>((resolve) => (answer = resolve)));
    const run = vi.fn<ClutterDeps['client']['cleanupRun']>(async () => ({ items: [], bytesHeld: 0 }) as unknown as Transaction);
    const { store } = setup(READY_HOME, { protectCheck: check, cleanupRun: run } as never);
    await store.getState().scan();
    expect(store.getState().phase).toBe('results');
    expect(check.mock.calls).toEqual([[['/home/new.mov', '/home/Downloads/App.dmg']]]);
    // A blocked row keeps its identity and stays shown.
    answer([{ path: '/home/new.mov', kind: 'block', reason: 'In use.', identity: '5:1' },
      { path: '/home/Downloads/App.dmg', kind: 'allow', reason: null, identity: '5:2' }]);
    await vi.waitFor(() => expect(store.getState().identities).toEqual({ '/home/new.mov': '5:1', '/home/Downloads/App.dmg': '5:2' }));
    expect(store.getState().large.map((r) => r.path)).toEqual(['/home/new.mov']);
    store.getState().toggle(['/home/new.mov'], true);
    await store.getState().remove();
    // The large file that is also a copy goes as the copy, with the copy's identity.
    expect(run.mock.calls[0][2]).toStrictEqual([
      { path: '/home/new.mov', bytes: 60e6, category: 'Duplicates', identity: '7:1' },
      { path: '/home/old.mov', bytes: 60e6, category: 'Duplicates', identity: '7:2' },
      { path: '/home/Downloads/App.dmg', bytes: 5e6, category: 'Downloads', identity: '5:2' },
    ]);
  });

  it('a failed identity check leaves the scan as it was, the rows without identity', async () => {
    const run = vi.fn<ClutterDeps['client']['cleanupRun']>(async () => ({ items: [], bytesHeld: 0 }) as unknown as Transaction);
    const { store } = setup(READY_HOME, { protectCheck: vi.fn(async () => Promise.reject({ code: 'engine', message: '' })), cleanupRun: run } as never);
    await store.getState().scan();
    expect(store.getState().phase).toBe('results');
    expect(store.getState().error).toBeNull();
    await store.getState().remove();
    expect(run.mock.calls[0][2]).toStrictEqual([
      { path: '/home/old.mov', bytes: 60e6, category: 'Duplicates', identity: '7:2' },
      { path: '/home/Downloads/App.dmg', bytes: 5e6, category: 'Downloads' },
    ]);
  });

  it('removes the picks and drops what went; a failure goes back to the review', async () => {
    const tx = { items: [{ path: '/home/old.mov', outcome: 'held' }], bytesHeld: 60e6, bytesRemoved: 0 } as unknown as Transaction;
    const run = vi.fn(async () => tx);
    const { store } = setup(READY_HOME, { cleanupRun: run } as never);
    await store.getState().scan();
    store.getState().toggle(['/home/Downloads/App.dmg'], false);
    await store.getState().remove();
    expect(run).toHaveBeenCalledWith('clutter', 'Clutter removed',
      [{ path: '/home/old.mov', bytes: 60e6, category: 'Duplicates', identity: '7:2' }], undefined, undefined);
    const s = store.getState();
    expect(s.phase).toBe('done');
    expect(s.dupes?.groups).toEqual([]);
    expect(s.selected.size).toBe(0);

    // Undo: what it put back is among the findings again, unticked; a purge changes nothing on screen.
    const undone = { ...tx, items: [{ path: '/home/old.mov', outcome: 'restored' }], bytesHeld: 0 } as unknown as Transaction;
    store.getState().setOutcome(undone);
    expect(store.getState().dupes?.groups).toEqual(DUPES.groups);
    expect(store.getState().selected.has('/home/old.mov')).toBe(false);
    expect(store.getState().outcome?.tx).toBe(undone);
    store.getState().setOutcome({ ...tx, items: [{ path: '/home/old.mov', outcome: 'purged' }] } as unknown as Transaction);
    expect(store.getState().dupes?.groups).toEqual(DUPES.groups);

    run.mockRejectedValueOnce({ code: 'engine', message: '' });
    store.getState().toggle(['/home/new.mov'], true);
    await store.getState().remove(true);
    expect(run).toHaveBeenLastCalledWith('clutter', 'Clutter deleted permanently', expect.any(Array), undefined, { permanent: true });
    expect(store.getState().phase).toBe('review');
    expect(store.getState().error).toBe('Quindle could not finish.');
  });
});
