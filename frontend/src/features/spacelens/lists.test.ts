import { describe, expect, it, vi, afterEach } from 'vitest';
import { QueryClient } from '@tanstack/react-query';
import type { NodeRow } from '../../ipc';
import { columnsFor } from './columns';
import { toolbarDensity } from './density';
import { isHidden } from './hidden';
import { createNameFilter } from './name_filter';
import { flattenOutline } from './outline';
import { dropSuperseded, lensKey } from './query_keys';

const row = (id: number, name: string, hasChildren = false, path = `/r/${name}`): NodeRow => ({
  id, name, path, kind: hasChildren ? 1 : 0, category: 8, alloc: 1, files: 0, dirs: 0, mtime: 0, flags: 0, share: 0, topCats: [], hasChildren,
});

describe('hidden items', () => {
  it.each([
    ['.cache', '/r/.cache', null, true],
    ['x.png', '/r/.secret/x.png', '/r', true],
    ['x.png', '/r/a/x.png', '/r', false],
    ['x.png', '/.home/r/x.png', '/.home/r', false],
    ['x.png', '/r/.secret/x.png', null, false],
  ])('%s at %s under %s is hidden: %s', (name, path, root, hidden) =>
    expect(isHidden({ name, path }, false, root)).toBe(hidden));

  it('hides nothing while hidden items are shown', () => expect(isHidden({ name: '.x', path: '/.x' }, true)).toBe(false));
});

describe('layout constants of the list views', () => {
  it.each([[539, 1], [540, 2], [900, 3], [0, 1]])('a %i px area has %i card columns', (w, n) => expect(columnsFor(w)).toBe(n));

  it('falls from full to tight to compact with the toolbar\'s width', () => {
    expect([toolbarDensity(880, 0), toolbarDensity(879, 0), toolbarDensity(711, 0)]).toEqual(['full', 'tight', 'compact']);
    expect([toolbarDensity(null, 1399), toolbarDensity(null, 1400)]).toEqual(['tight', 'full']);
  });
});

describe('outline', () => {
  const children = new Map<number, NodeRow[]>([
    [0, [row(1, 'a', true), row(2, 'b', true), row(3, 'c')]],
    [1, [row(11, 'a1', true)]],
    [11, [row(111, 'a11')]],
  ]);

  it('shows expanded folders\' children depth first, and nothing for children not yet arrived', () => {
    const flat = flattenOutline(0, children, new Set([0, 1, 11, 2]));
    expect(flat.map((f) => `${f.row.name}@${f.depth}`)).toEqual(['a@0', 'a1@1', 'a11@2', 'b@0', 'c@0']);
  });

  it('keeps expanded descendants of a collapsed folder for when it opens again', () => {
    expect(flattenOutline(0, children, new Set([11])).map((f) => f.row.name)).toEqual(['a', 'b', 'c']);
    expect(flattenOutline(0, children, new Set([1, 11])).map((f) => f.row.name)).toEqual(['a', 'a1', 'a11', 'b', 'c']);
  });

  it('shows ids expanded under another root only below the new one', () =>
    expect(flattenOutline(1, children, new Set([2, 11])).map((f) => f.row.name)).toEqual(['a1', 'a11']));
});

describe('name filter', () => {
  afterEach(() => vi.useRealTimers());

  function setup(findIds: (t: string) => Promise<number[]>) {
    vi.useFakeTimers();
    const state = { filter: '', ids: [] as number[] | undefined };
    const apply = vi.fn((text: string, ids?: number[]) => Object.assign(state, { filter: text, ids }));
    const driver = createNameFilter({ findIds: vi.fn(findIds), current: () => state.filter, apply });
    return { driver, apply, state };
  }

  it('asks once, 160 ms after the last letter', async () => {
    const find = vi.fn(async () => [1, 2]);
    const { driver, apply } = setup(find);
    for (const text of ['m', 'mo', 'mov', 'movi', 'movie']) {
      driver.edit(text);
      vi.advanceTimersByTime(100);
    }
    expect(find).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(60);
    expect(find).toHaveBeenCalledTimes(1);
    expect(find).toHaveBeenCalledWith('movie');
    expect(apply).toHaveBeenCalledWith('movie', [1, 2]);
  });

  it('clears without asking when only spaces are left', async () => {
    const find = vi.fn(async () => [1]);
    const { driver, apply, state } = setup(find);
    state.filter = 'x';
    driver.edit('   ');
    await vi.advanceTimersByTimeAsync(200);
    expect(find).not.toHaveBeenCalled();
    expect(apply).toHaveBeenCalledWith('', []);
  });

  it('drops a late answer for a text the user has typed past', async () => {
    const answers: ((ids: number[]) => void)[] = [];
    const { driver, apply } = setup(() => new Promise((resolve) => answers.push(resolve)));
    driver.edit('old');
    await vi.advanceTimersByTimeAsync(170);
    driver.edit('older');
    await vi.advanceTimersByTimeAsync(170);
    answers[1]([7]);
    answers[0]([9]);
    await vi.advanceTimersByTimeAsync(0);
    expect(apply.mock.calls).toEqual([['older', [7]]]);
  });

  it('applies the text without ids when the search fails', async () => {
    const { driver, apply } = setup(async () => { throw new Error('gone'); });
    driver.edit('zz');
    await vi.advanceTimersByTimeAsync(200);
    expect(apply.mock.calls).toEqual([['zz']]);
  });
});

describe('query cache', () => {
  it('keeps only the answers of the current scan after twenty scans', () => {
    const queries = new QueryClient({ defaultOptions: { queries: { gcTime: Infinity } } });
    for (let scan = 1; scan <= 20; scan++) {
      for (let id = 0; id < 50; id++) queries.setQueryData(lensKey('children', scan, 0, { id, limit: 300 }), [row(id, 'x')]);
      queries.setQueryData(lensKey('view_slice', scan, 0, { root: 0, depth: 7 }), new ArrayBuffer(1 << 16));
      dropSuperseded(queries, scan, 0);
    }
    queries.setQueryData(['volumes_list'], []);
    dropSuperseded(queries, 20, 0);
    const keys = queries.getQueryCache().getAll().map((q) => q.queryKey);
    expect(keys).toHaveLength(52);
    expect(keys.every((k) => k[0] === 'volumes_list' || k[1] === 20)).toBe(true);
  });

  it('drops the answers of an older revision of the same tree after a clean or an undo', () => {
    const queries = new QueryClient({ defaultOptions: { queries: { gcTime: Infinity } } });
    queries.setQueryData(lensKey('children', 3, 0, { id: 0, limit: 300 }), [row(1, 'gone')]);
    queries.setQueryData(lensKey('top_items', 3, 0, { limit: 50 }), []);
    queries.setQueryData(lensKey('children', 3, 1, { id: 0, limit: 300 }), [row(2, 'kept')]);
    // Another screen's key of the same command, with its own shape: only its scan id counts.
    queries.setQueryData(['children', 3, 0, 'size', 40, 1], []);
    queries.setQueryData(['children', 2, 0, 'size', 40, 1], []);
    dropSuperseded(queries, 3, 1);
    const keys = queries.getQueryCache().getAll().map((q) => q.queryKey);
    expect(keys).toEqual([lensKey('children', 3, 1, { id: 0, limit: 300 }), ['children', 3, 0, 'size', 40, 1]]);
  });
});
