import { describe, expect, it } from 'vitest';
import { clampZoom, meets, placeLabels, reduceSlice } from './mindmap';

describe('mind map', () => {
  it('keeps the 120 largest rows and their ancestors', () => {
    // a root, one folder, and 200 files in it of falling size
    const n = 202;
    const parents = [-1, 0, ...Array.from({ length: 200 }, () => 1)];
    const alloc = [0, 0, ...Array.from({ length: 200 }, (_, i) => 1000 - i)];
    const reduced = reduceSlice({ count: n, rootIndex: 0, parents, alloc });
    expect(reduced.count).toBe(122);
    expect(reduced.rows.slice(0, 3)).toEqual([0, 1, 2]);
    expect(reduced.parents[0]).toBe(-1);
    expect(reduced.parents[2]).toBe(1);
    expect(reduced.rows).not.toContain(122 + 1);
  });

  it('boxes that touch meet; boxes apart do not', () => {
    const a = { left: 0, top: 0, right: 10, bottom: 10 };
    expect(meets(a, { left: 10, top: 0, right: 20, bottom: 10 })).toBe(true);
    expect(meets(a, { left: 11, top: 0, right: 20, bottom: 10 })).toBe(false);
  });

  it('places labels by priority and never over a blocking circle', () => {
    const box = (left: number) => ({ left, top: 0, right: left + 10, bottom: 10 });
    const placed = placeLabels(
      [{ key: 1, box: box(0), priority: 1 }, { key: 2, box: box(5), priority: 5 }, { key: 3, box: box(40), priority: 9 }],
      [{ left: 38, top: 0, right: 45, bottom: 5 }]);
    expect([...placed]).toEqual([2]);
  });

  it('zooms between 0.4 and 4', () => expect([clampZoom(0.1), clampZoom(9), clampZoom(1.5)]).toEqual([0.4, 4, 1.5]));
});
