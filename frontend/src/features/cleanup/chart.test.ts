import { describe, expect, it } from 'vitest';
import type { Transaction, TxItem } from '../../ipc';
import { valueOf } from '../../ui/charts/data';
import { cleanedChart, groupKeyFor, junkChart } from './chart';
import type { DisplayGroup } from './groups';

const group = (key: string, shelf: DisplayGroup['shelf'], items: [string, number, 'safe' | 'review' | 'protected'][]):
  DisplayGroup => ({ key, shelf, label: key, note: '', icon: '', bytes: 0,
  items: items.map(([name, bytes, safety]) => ({ path: `/x/${name}`, name, bytes, safety, why: null })) });

describe('the junk chart', () => {
  const groups = [
    group('caches', 'system', [['a', 10, 'safe'], ['b', 5, 'review']]),
    group('appCaches', 'apps', [['c', 7, 'safe']]),
    group('dev:xcode', 'developer', [['d', 30, 'safe'], ['e', 9, 'protected']]),
    group('trash', 'trash', [['f', 4, 'review']]),
  ];

  it('puts the safe items of each group under its shelf, dropping groups and shelves with none', () => {
    const root = junkChart(groups);
    expect(root.name).toBe('Junk');
    expect(root.children!.map((s) => [s.name, valueOf(s)])).toEqual([['Developer', 30], ['System', 17]]);
    expect(root.children![1].children!.map((g) => g.name)).toEqual(['caches', 'appCaches']);
  });

  it('folds a group past six items into "Smaller items"', () => {
    const many = group('logs', 'system', Array.from({ length: 8 }, (_, i) => [`l${i}`, 10 - i, 'safe'] as [string, number, 'safe']));
    const logs = junkChart([many]).children![0].children![0];
    expect(logs.children).toHaveLength(7);
    expect(logs.children![6]).toMatchObject({ name: 'Smaller items', value: 3 + 4, hint: '2 more' });
  });
});

describe('the chart of a finished clean', () => {
  const item = (path: string, category: string, outcome: TxItem['outcome'], bytesDone: number): TxItem =>
    ({ path, category, outcome, bytesDone, bytesPlanned: bytesDone, disposition: 'remove', heldAt: null, error: null, reason: '' });
  const tx = { items: [
    item('/h/Library/Caches/one', 'Caches', 'removed', 100),
    item('/h/Library/Logs/two.log', 'Logs', 'held', 40),
    item('/h/Library/Logs/gone', 'Logs', 'failed', 999),
  ] } as unknown as Transaction;

  it('shows what was removed or held by category, each named by its last component', () => {
    const root = cleanedChart(tx);
    expect(root.name).toBe('Cleaned');
    expect(root.children!.map((c) => [c.name, valueOf(c)])).toEqual([['Caches', 100], ['Logs', 40]]);
    expect(root.children![1].children).toEqual([{ name: 'two.log', value: 40, hint: 'Moved to Recovery' }]);
    expect(root.children![0].children![0].hint).toBe('Removed for good');
  });
});

describe('the group a section opens', () => {
  const groups = [{ key: 'caches', shelf: 'system' }, { key: 'dev:docker', shelf: 'developer' }, { key: 'dev:xcode', shelf: 'developer' }] as const;
  it.each([
    ['caches', 'caches'],
    ['developer', 'dev:docker'],
    ['logs', 'logs'], // no such group: the review falls back to its first
  ])('%s → %s', (section, key) => expect(groupKeyFor(groups, section)).toBe(key));
});
