// A made-up tree of folders and files, and the worker's warm-up over it: a worker started ahead of the map
// lays it out in every canvas view while the scan still runs, so the first real layout meets compiled code
// instead of running cold (a 6,000-row bubbles layout took 200-500 ms cold and 30-200 ms after this, loaded).
import { buildIndex, layout, type LayoutInput, type LayoutView } from './layout';

/** 40 folders of 10 folders of up to 14 files each; files stop at `rows` rows, folders are all made. */
export function sampleSlice(rows: number, seed = 7): LayoutInput {
  const parents: number[] = [-1];
  const alloc: number[] = [0];
  let s = seed;
  const size = () => ((s = (s * 1103515245 + 12345) % 2 ** 31) % 5_000_000) + 1000;
  for (let f = 0; f < 40; f++) {
    const folder = parents.push(0) - 1;
    alloc.push(0);
    for (let g = 0; g < 10; g++) {
      const sub = parents.push(folder) - 1;
      alloc.push(0);
      for (let k = 0; k < 14 && parents.length < rows; k++) {
        parents.push(sub);
        alloc.push(size());
      }
    }
  }
  return { count: parents.length, rootIndex: 0, parents: Int32Array.from(parents), alloc: Float64Array.from(alloc) };
}

const WARM_VIEWS: LayoutView[] = ['bubbles', 'treemap', 'sunburst', 'flame'];
const WARM_ROUNDS = 2;
const WARM_ROWS = 1500;

/**
 * The warm-up, one view's layout and index per step, each step through `schedule` (a timer in the worker), so
 * that a request that arrives meanwhile waits one step at most; it ends once `stopped` says a request came.
 */
export function warmUp(schedule: (step: () => void) => void, stopped: () => boolean): void {
  const steps: LayoutView[] = [];
  for (let r = 0; r < WARM_ROUNDS; r++) steps.push(...WARM_VIEWS);
  const input = sampleSlice(WARM_ROWS, 3);
  const next = (i: number) => {
    if (i >= steps.length || stopped()) return;
    buildIndex(layout(steps[i], input, { width: 800, height: 500 }));
    schedule(() => next(i + 1));
  };
  schedule(() => next(0));
}
