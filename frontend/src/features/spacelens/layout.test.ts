import { describe, expect, it } from 'vitest';
import { BUBBLE_LABEL_CAP, BUBBLE_LABEL_RADIUS, buildIndex, layout, openIndex, rowAt, sliceTree, type LayoutInput, type LayoutView } from './layout';

// parents and sizes of a small slice: the root, two folders, leaves
function input(parents: number[], alloc: number[]): LayoutInput {
  return { count: parents.length, rootIndex: 0, parents: Int32Array.from(parents), alloc: Float64Array.from(alloc) };
}
const quad = (data: Float32Array, row: number) => Array.from(data.subarray(row * 4, row * 4 + 4));
const VIEWS: LayoutView[] = ['treemap', 'sunburst', 'flame', 'bubbles', 'mindmap'];

describe('slice tree', () => {
  it('sums leaves, ignores a container\'s own size and orders children largest first, ties in slice order', () => {
    const root = sliceTree(input([-1, 0, 0, 1, 1, 0], [999, 999, 5, 3, 4, 5]))!;
    expect(root.value).toBe(17);
    expect(root.children!.map((c) => c.data)).toEqual([1, 2, 5]);
    expect(root.children![0].value).toBe(7);
  });

  it('leaves out rows whose parent is not an earlier row', () => {
    const root = sliceTree(input([-1, 2, 0], [0, 5, 1]))!;
    expect(root.descendants().map((n) => n.data)).toEqual([0, 2]);
  });
});

describe('layouts', () => {
  const slice = input([-1, 0, 0, 1, 1, 2], [0, 0, 0, 60, 20, 20]);

  it.each(VIEWS)('%s: draws parents before children, breadth first', (view) => {
    const r = layout(view, slice, { width: 400, height: 300 });
    expect(Array.from(r.order)).toEqual([0, 1, 2, 3, 4, 5]);
    expect(r.count).toBe(6);
  });

  it.each(VIEWS)('%s: a root without children is laid out alone', (view) => {
    const r = layout(view, input([-1], [10]), { width: 300, height: 300 });
    expect(r.count).toBe(1);
    expect(buildIndex(r)).not.toBeNull();
  });

  it('treemap: whole pixels, 18 px band under a tall parent, 2 px gaps', () => {
    const r = layout('treemap', slice, { width: 400, height: 300 });
    expect(quad(r.data, 0)).toEqual([0, 0, 400, 300]);
    const [x0, y0] = quad(r.data, 1);
    expect(x0).toBe(2);
    expect(y0).toBe(18);
    for (const v of r.data) expect(Number.isInteger(v)).toBe(true);
  });

  it.each([[39, 2], [40, 18]])('treemap: a parent %i px high puts its children %i px below its top', (height, gap) => {
    const r = layout('treemap', input([-1, 0], [0, 5]), { width: 200, height });
    expect(quad(r.data, 1)[1]).toBe(gap);
  });

  it('flame: a tree of height 2 is 3 rows of 56 px, each bar 2 px short of its row', () => {
    const r = layout('flame', slice, { width: 400, height: 900 });
    expect(r.height).toBe(168);
    expect(quad(r.data, 3)).toEqual([0, 112, 240, 166]);
  });

  it('sunburst: angles share the circle by value, rings start at the hole', () => {
    const r = layout('sunburst', slice, { width: 400, height: 300 });
    const [a0, a1, inner] = quad(r.data, 1);
    expect(a0).toBe(0);
    expect(a1).toBeCloseTo((Math.PI * 2 * 80) / 100, 5);
    expect(inner).toBeCloseTo(0.16 * 150 + (150 - 24) / 3, 4);
  });

  it('bubbles: the same slice and size give the same circles, centred in the view', () => {
    const a = layout('bubbles', slice, { width: 500, height: 300 });
    const b = layout('bubbles', slice, { width: 500, height: 300 });
    expect(Array.from(a.data)).toEqual(Array.from(b.data));
    expect(quad(a.data, 0)).toEqual([250, 150, 150, 0]);
  });

  // home: Movies (a folder of four files and a folder of two), Documents (three files), two loose files.
  const home = input([-1, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 2, 2, 9, 9],
    [0, 0, 0, 9, 2, 30, 20, 12, 8, 0, 14, 6, 3, 9, 5]);
  it.each([[600, 400], [300, 300], [1200, 800]])('bubbles at %i x %i: a folder large enough for its name keeps a cap above its children', (width, height) => {
    const r = layout('bubbles', home, { width, height });
    const circle = (row: number) => { const [x, y, radius] = quad(r.data, row); return { x, y, radius }; };
    let capped = 0;
    for (let row = 0; row < home.count; row++) {
      const kids = Array.from(home.parents).flatMap((p, i) => (p === row ? [i] : []));
      if (kids.length === 0) continue;
      const parent = circle(row);
      const top = Math.min(...kids.map((k) => circle(k).y - circle(k).radius));
      for (const k of kids) {
        const c = circle(k);
        expect(Math.hypot(c.x - parent.x, c.y - parent.y) + c.radius).toBeLessThanOrEqual(parent.radius + 1e-3);
      }
      // Siblings keep their sizes to one another: a file's radius goes with the root of its size.
      const files = kids.filter((k) => home.alloc[k] > 0 && !Array.from(home.parents).includes(k));
      for (const k of files.slice(1)) {
        expect(circle(k).radius / circle(files[0]).radius).toBeCloseTo(Math.sqrt(home.alloc[k] / home.alloc[files[0]]), 4);
      }
      // The root keeps no cap: its name heads the map.
      if (row === 0) continue;
      if (parent.radius >= BUBBLE_LABEL_RADIUS) {
        capped++;
        expect(top - (parent.y - parent.radius)).toBeGreaterThanOrEqual(BUBBLE_LABEL_CAP - 1e-3);
      } else expect(top - (parent.y - parent.radius)).toBeLessThan(BUBBLE_LABEL_CAP);
    }
    expect(capped).toBeGreaterThan(0);
    // The root keeps the whole view.
    expect(quad(r.data, 0).slice(0, 3)).toEqual([width / 2, height / 2, Math.min(width, height) / 2]);
  });

  it('rows of size 0 get no area', () => {
    const zero = input([-1, 0, 0], [0, 10, 0]);
    const t = layout('treemap', zero, { width: 100, height: 100 });
    const cell = quad(t.data, 2);
    expect((cell[2] - cell[0]) * (cell[3] - cell[1])).toBe(0);
    expect(quad(layout('bubbles', zero, { width: 100, height: 100 }).data, 2)[2]).toBe(0);
  });

  it('mind map: the root sits in the middle with radius 46, others grow with the square root of their share', () => {
    const r = layout('mindmap', slice, { width: 400, height: 400 });
    expect(quad(r.data, 0).slice(0, 3)).toEqual([200, 200, 46]);
    expect(quad(r.data, 1)[2]).toBeCloseTo(4 + 24 * Math.sqrt(0.8), 4);
  });
});

describe('point index', () => {
  const slice = input([-1, 0, 0, 1, 1, 2], [0, 0, 0, 60, 20, 20]);
  const at = (view: LayoutView, x: number, y: number) => {
    const r = layout(view, slice, { width: 400, height: 300 });
    return rowAt(openIndex(buildIndex(r)), r, x, y);
  };

  it('treemap: the smallest cell under the point wins, and the header band answers its folder', () => {
    const r = layout('treemap', slice, { width: 400, height: 300 });
    const leaf = quad(r.data, 3);
    expect(at('treemap', (leaf[0] + leaf[2]) / 2, (leaf[1] + leaf[3]) / 2)).toBe(3);
    expect(at('treemap', 10, 10)).toBe(0);
  });

  it('sunburst: the hole answers -1, the outer ring its row', () => {
    expect(at('sunburst', 200, 150)).toBe(-1);
    expect(at('sunburst', 201, 150 - 140)).toBe(3);
  });

  it('no index answers -1', () => {
    const r = layout('treemap', input([], []), { width: 10, height: 10 });
    expect(buildIndex(r)).toBeNull();
    expect(rowAt(null, r, 1, 1)).toBe(-1);
  });
});

describe('mind map rings', () => {
  it('puts the first ring clear of the root\'s circle and the deepest on the outer radius', () => {
    // root, a folder, a file in it, a file in that: three levels below the root
    const r = layout('mindmap', input([-1, 0, 1, 2], [0, 0, 0, 10]), { width: 600, height: 600 });
    const dist = (row: number) => Math.hypot(quad(r.data, row)[0] - 300, quad(r.data, row)[1] - 300);
    expect(dist(1)).toBeCloseTo(80, 3);
    expect(dist(3)).toBeCloseTo(240, 3);
    expect(dist(1) - quad(r.data, 1)[2]).toBeGreaterThan(46);
  });
});
