// Layout and point index of a 6,000-row slice, as the worker runs them (npx vitest bench --run).
import { bench, describe } from 'vitest';
import { buildIndex, layout, type LayoutInput, type LayoutView } from './layout';

function slice6000(): LayoutInput {
  const parents: number[] = [-1];
  const alloc: number[] = [0];
  let s = 7;
  const size = () => ((s = (s * 1103515245 + 12345) % 2 ** 31) % 5_000_000) + 1000;
  for (let f = 0; f < 40; f++) {
    const folder = parents.push(0) - 1;
    alloc.push(0);
    for (let g = 0; g < 10; g++) {
      const sub = parents.push(folder) - 1;
      alloc.push(0);
      for (let k = 0; k < 14 && parents.length < 6000; k++) {
        parents.push(sub);
        alloc.push(size());
      }
    }
  }
  return { count: parents.length, rootIndex: 0, parents: Int32Array.from(parents), alloc: Float64Array.from(alloc) };
}

const input = slice6000();
const size = { width: 1100, height: 620 };

describe(`layout of ${input.count} rows`, () => {
  for (const view of ['treemap', 'sunburst', 'flame', 'bubbles', 'mindmap'] as LayoutView[])
    bench(view, () => void layout(view, input, size));
  const laid = layout('treemap', input, size);
  bench('point index', () => void buildIndex(laid));
});
