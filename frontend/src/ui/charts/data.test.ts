import { describe, expect, it } from 'vitest';
import { chartLabel, cutName, fillOf, foldSmall, ghostData, isEmptyTree, valueOf } from './data';
import { layoutChart } from './geometry';

const leaf = (name: string, value: number) => ({ name, value });

describe('hero chart data', () => {
  it('folds only what lies beyond n, into one muted child', () => {
    const seven = [1, 2, 3, 4, 5, 6, 7].map((v) => leaf(`n${v}`, v));
    expect(foldSmall(seven, 7)).toHaveLength(7);
    const folded = foldSmall([...seven, leaf('tiny', 0.5)], 7);
    expect(folded).toHaveLength(8);
    expect(folded[7]).toEqual({ name: 'Everything else', value: 0.5, tone: 'muted', hint: '1 more' });
    expect(folded[0].name).toBe('n7');
    expect(foldSmall([...seven, leaf('zero', 0)], 7)).toHaveLength(7);
  });

  it('sums leaves with negative values as 0', () => {
    expect(valueOf({ name: 'r', children: [leaf('a', 3), leaf('b', -5), { name: 'c', children: [leaf('d', 2)] }] })).toBe(5);
    expect(isEmptyTree({ name: 'r', children: [leaf('a', 0)] })).toBe(true);
  });

  it('draws the same seeded placeholder every time', () => {
    const ghost = ghostData(8, 4);
    expect(ghost.children).toHaveLength(8);
    expect(ghost.children![0].children![0].name).toBe('l0-0');
    // x1 = 7 × 16807 mod 2147483647 = 117649
    expect(ghost.children![0].children![0].value).toBeCloseTo(2 + (117649 / 2147483647) * 20, 10);
    expect(ghostData(8, 4)).toEqual(ghost);
  });

  it('cuts names and builds the accessible label from the four largest', () => {
    expect(cutName('Applications', 5)).toBe('Appl…');
    expect(cutName('abc', 1)).toBe('abc');
    const root = { name: 'r', children: [leaf('a', 1), leaf('b', 5), leaf('c', 3), leaf('d', 4), leaf('e', 2)] };
    expect(chartLabel('Apps', root, String)).toBe('Apps: b 5, d 4, c 3, e 2');
    expect(chartLabel('Apps', root, String, 6).split(', ')).toHaveLength(root.children!.length);
  });

  it('colours by tone first, else by place', () => {
    expect(fillOf(262, { top: 0, depth: 1, sibling: 4 }, 'good')).toBe('oklch(0.78 0.14 155)');
    expect(fillOf(262, { top: 1, depth: 1, sibling: 4 })).toBe('oklch(0.68 0.15 309)');
    expect(fillOf(262, { top: 0, depth: 3, sibling: 4 })).toBe('oklch(0.815 0.094 262)');
  });

  it('lays out every kind without failing on an all-zero tree', () => {
    const zero = { name: 'r', children: [leaf('a', 0), leaf('b', 0)] };
    for (const kind of ['sunburst', 'treemap', 'pack', 'icicle', 'donut'] as const) {
      expect(() => layoutChart(kind, zero, 200, 100)).not.toThrow();
      expect(layoutChart(kind, ghostData(), 360, 100).length).toBeGreaterThan(0);
    }
  });
});
