// Layout and point index of a 6,000-row slice, as the worker runs them (npx vitest bench --run).
import { bench, describe } from 'vitest';
import { buildIndex, layout, type LayoutView } from './layout';
import { sampleSlice } from './warm_up';

const input = sampleSlice(6000);
const size = { width: 1100, height: 620 };

describe(`layout of ${input.count} rows`, () => {
  for (const view of ['treemap', 'sunburst', 'flame', 'bubbles', 'mindmap'] as LayoutView[])
    bench(view, () => void layout(view, input, size));
  const laid = layout('treemap', input, size);
  bench('point index', () => void buildIndex(laid));
});
