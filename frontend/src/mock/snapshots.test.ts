import { describe, expect, it } from 'vitest';
import { changed, compare, listed, retained, snapshotOf, type StoredSnapshot } from './snapshots';
import { MockTree } from './tree';

const tree = new MockTree('/Users/you', 1000, 7);
const base = snapshotOf(tree, 1, 1005);
const at = (s: StoredSnapshot, id: number, scannedAt: number, totalAlloc: number, rootPath = s.meta.rootPath): StoredSnapshot =>
  ({ ...s, meta: { ...s.meta, id, scannedAt, totalAlloc, rootPath, pinned: false } });

describe('the mock snapshot store', () => {
  it('lists newest first with deltas against the next older of the same folder', () => {
    const store = [at(base, 1, 10, 100), at(base, 2, 20, 150), at(base, 3, 15, 999, '/other'), at(base, 4, 30, 120)];
    expect(listed(store).map((m) => [m.id, m.delta])).toEqual([[4, -30], [2, 50], [3, 0], [1, 0]]);
  });

  it('keeps the newest 30 unpinned and every pinned one', () => {
    const store = Array.from({ length: 32 }, (_, i) => at(base, i + 1, i, 5));
    store[0].meta.pinned = true;
    const kept = retained(store).map((s) => s.meta.id);
    expect(kept).toHaveLength(31);
    expect(kept).toContain(1);
    expect(kept).not.toContain(2);
  });

  it('compares with own deltas that count each change once', () => {
    const next = changed(base, 2, 2000, { grow: { 'Library/Caches': 5_000_000 }, gone: ['Developer/notes-web'], added: { 'Movies/New': 7 } });
    const d = compare(base, next);
    const byPath = new Map(d.rows.map((r) => [r.path, r]));
    expect(byPath.get('/Users/you/Library/Caches')).toMatchObject({ delta: 5_000_000, ownDelta: 5_000_000, change: 'grew' });
    expect(byPath.get('/Users/you/Library')).toMatchObject({ delta: 5_000_000, ownDelta: 0 });
    expect(byPath.get('/Users/you/Movies/New')).toMatchObject({ before: 0, after: 7, change: 'added' });
    expect(byPath.get('/Users/you/Developer/notes-web')?.change).toBe('removed');
    expect(d.grewBytes - d.shrankBytes).toBe(d.afterTotal - d.beforeTotal);
    expect(compare(base, base).rows).toEqual([]);
  });
});
