import { describe, expect, it, vi } from 'vitest';
import type { Snapshot, SnapshotDiff } from '../../ipc/types';
import { createHistoryStore, type HistoryClient } from './store';

const snap = (id: number, scannedAt = id * 100): Snapshot => ({
  id, rootPath: '/a', rootName: 'a', scannedAt, createdAt: scannedAt, totalAlloc: 2_000_000, totalFiles: 1,
  totalDirs: 1, entryCount: 3, pinned: false, delta: 0,
});
const diff = { rootPath: '/a', rows: [] } as unknown as SnapshotDiff;

function fake(overrides: Partial<HistoryClient> = {}) {
  let list = [snap(2), snap(1)];
  const client: HistoryClient = {
    snapshotsList: vi.fn(async () => list),
    snapshotSave: vi.fn(async () => {
      const s = snap(3);
      list = [s, ...list];
      return s;
    }),
    snapshotPin: vi.fn(async () => null),
    snapshotDelete: vi.fn(async (id: number) => {
      list = list.filter((s) => s.id !== id);
      return null;
    }),
    snapshotDiff: vi.fn(async () => diff),
    ...overrides,
  };
  const notices: string[] = [];
  return { client, notices, store: createHistoryStore(client, (m) => notices.push(m)) };
}

describe('the history store', () => {
  it('saves, reads the list again and tells what it saved', async () => {
    const { store, notices, client } = fake();
    await store.getState().load();
    await store.getState().save();
    expect(store.getState().snapshots.map((s) => s.id)).toEqual([3, 2, 1]);
    expect(notices).toEqual(['Snapshot saved. 2.00 MB across 3 folders.']);
    expect(client.snapshotsList).toHaveBeenCalledTimes(2);
    expect(store.getState().saving).toBe(false);
  });

  it('shows the native sentence of a failed save, else its own', async () => {
    const native = fake({ snapshotSave: vi.fn(async () => Promise.reject({ code: 'no_tree', message: 'Nothing has been scanned yet.' })) });
    await native.store.getState().save();
    const bare = fake({ snapshotSave: vi.fn(async () => Promise.reject(new Error(''))) });
    await bare.store.getState().save();
    expect([...native.notices, ...bare.notices]).toEqual(['Nothing has been scanned yet.', 'Quindle could not save that snapshot.']);
  });

  it('a failed list read shows the empty list; a deleted pick is dropped', async () => {
    const { store } = fake();
    await store.getState().load();
    store.getState().pick(1);
    store.getState().pick(2);
    await store.getState().remove(1);
    expect(store.getState().picked).toEqual([2]);
    const broken = fake({ snapshotsList: vi.fn(async () => Promise.reject(new Error('x'))) });
    await broken.store.getState().load();
    expect(broken.store.getState()).toMatchObject({ snapshots: [], loaded: true });
  });

  it('reads a comparison once per pair and keeps only the newest pair', async () => {
    let release: (d: SnapshotDiff) => void = () => {};
    const slow = vi.fn(() => new Promise<SnapshotDiff>((r) => (release = r)));
    const { store, client } = fake({ snapshotDiff: slow });
    const first = store.getState().compare(1, 2);
    void store.getState().compare(1, 2);
    expect(client.snapshotDiff).toHaveBeenCalledTimes(1);
    const old = release;
    void store.getState().compare(1, 3);
    old(diff);
    await first;
    expect(store.getState().comparison).toEqual({ state: 'reading', key: '1>3' });
    release(diff);
    await Promise.resolve();
    await Promise.resolve();
    expect(store.getState().comparison).toMatchObject({ state: 'ready', key: '1>3' });
  });

  it('a failed comparison carries its sentence', async () => {
    const { store } = fake({ snapshotDiff: vi.fn(async () => Promise.reject({ code: 'engine', message: 'snapshot: snapshot blob is empty' })) });
    await store.getState().compare(1, 2);
    expect(store.getState().comparison).toEqual({ state: 'failed', key: '1>2', message: 'snapshot: snapshot blob is empty' });
  });
});
