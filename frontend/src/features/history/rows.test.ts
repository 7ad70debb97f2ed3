import { describe, expect, it } from 'vitest';
import type { Snapshot, SnapshotDiff, SnapshotDiffRow } from '../../ipc/types';
import { changeBadge, folderName, listRows, mapCells, moreText, pairOf, savedNotice, togglePick } from './rows';

const snap = (id: number, rootPath: string, scannedAt: number): Snapshot => ({
  id, rootPath, rootName: folderName(rootPath), scannedAt, createdAt: scannedAt, totalAlloc: 1_500_000_000,
  totalFiles: 10, totalDirs: 3, entryCount: 42, pinned: false, delta: 0,
});
const row = (path: string, delta: number, ownDelta = delta): SnapshotDiffRow => ({
  path, before: 0, after: 0, delta, ownDelta, change: delta > 0 ? 'grew' : 'shrank',
});
const diffOf = (rows: SnapshotDiffRow[]): SnapshotDiff => ({
  rootPath: '/r', beforeAt: 1, afterAt: 2, beforeTotal: 0, afterTotal: 0, grewBytes: 0, shrankBytes: 0,
  grew: 0, shrank: 0, added: 0, removed: 0, rows,
});

describe('picking', () => {
  it.each([
    [[], 1, [1]],
    [[1], 1, []],
    [[1, 2], 3, [2, 3]],
    [[1, 2], 1, [2]],
  ])('picked %j, pressing %i gives %j', (picked, id, want) => expect(togglePick(picked, id)).toEqual(want));

  it('compares two scans of one folder in scan order whichever was picked first', () => {
    const list = [snap(3, '/a', 300), snap(2, '/b', 200), snap(1, '/a', 100)];
    expect(pairOf(list, [])).toEqual({ kind: 'none' });
    expect(pairOf(list, [3])).toEqual({ kind: 'one' });
    expect(pairOf(list, [3, 2])).toEqual({ kind: 'different' });
    const pair = pairOf(list, [3, 1]);
    expect(pair.kind === 'pair' && [pair.before.id, pair.after.id]).toEqual([1, 3]);
    expect(pairOf(list, [1, 99])).toEqual({ kind: 'one' });  // a deleted pick no longer counts
  });
});

describe('texts', () => {
  it.each([
    [0, 'none', '', 'no change'],
    [2_000_000, 'grew', '▲', '+2.00 MB'],
    [-5_000, 'shrank', '▼', '−5 KB'],
  ])('badge of %d', (bytes, tone, arrow, text) => expect(changeBadge(bytes)).toEqual({ tone, arrow, text }));

  it('names folders and counts what is not shown without a singular form', () => {
    expect(folderName('/Users/me/Movies/')).toBe('Movies');
    expect(folderName('/')).toBe('/');
    expect(moreText(1)).toBe('1 smaller changes not shown.');
    expect(savedNotice(snap(1, '/a', 1))).toBe('Snapshot saved. 1.50 GB across 42 folders.');
  });
});

describe('the list and the map', () => {
  it('lists 300 rows and counts the rest', () => {
    const rows = Array.from({ length: 301 }, (_, i) => row(`/r/f${i}`, 1000 - i));
    const { rows: shown, more } = listRows(diffOf(rows));
    expect(shown).toHaveLength(300);
    expect(more).toBe(1);
    expect(shown[0].share).toBe(1);
    expect(shown[0].name).toBe('f0');
  });

  it('maps at most 60 own changes, largest first, with labels only where they fit', () => {
    const rows = [row('/r/big', -9000), row('/r/none', 500, 0),
      ...Array.from({ length: 70 }, (_, i) => row(`/r/s${i}`, 10 + i))];
    const cells = mapCells(rows, 600);
    expect(cells).toHaveLength(60);
    expect(cells.some((c) => c.path === '/r/none')).toBe(false);
    expect(cells[0]).toMatchObject({ path: '/r/big', ownDelta: -9000, tooltip: '/r/big · −9 KB', labelled: true });
    for (const c of cells) {
      expect(c.x + c.w).toBeLessThanOrEqual(600);
      expect(c.y + c.h).toBeLessThanOrEqual(200);
      expect(c.labelled).toBe(c.w > 54 && c.h > 18);
    }
    expect(mapCells([row('/r/a', 5, 0)], 600)).toEqual([]);
  });
});
