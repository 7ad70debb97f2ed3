import { describe, expect, it, vi } from 'vitest';
import * as layoutModule from './layout';
import { sampleSlice, warmUp } from './warm_up';

describe('the warm-up of a worker started ahead', () => {
  const queue = () => {
    const steps: (() => void)[] = [];
    return { steps, schedule: (step: () => void) => void steps.push(step), run: () => steps.shift()?.() };
  };

  it('lays one view out per step, every canvas view twice, and ends', () => {
    const laid = vi.spyOn(layoutModule, 'layout');
    const q = queue();
    warmUp(q.schedule, () => false);
    expect(laid).not.toHaveBeenCalled();
    let ran = 0;
    while (q.steps.length > 0 && ran < 50) {
      q.run();
      ran += 1;
    }
    expect(laid.mock.calls.map((c) => c[0])).toEqual(['bubbles', 'treemap', 'sunburst', 'flame', 'bubbles', 'treemap', 'sunburst', 'flame']);
    laid.mockRestore();
  });

  it('stops at the next step once a request came, so the request waits one step at most', () => {
    const laid = vi.spyOn(layoutModule, 'layout');
    const q = queue();
    let asked = false;
    warmUp(q.schedule, () => asked);
    q.run();
    q.run();
    expect(laid).toHaveBeenCalledTimes(2);
    asked = true;
    while (q.steps.length > 0) q.run();
    expect(laid).toHaveBeenCalledTimes(2);
    expect(q.steps).toEqual([]);
    laid.mockRestore();
  });

  it('makes the same tree every time, of the rows asked', () => {
    const a = sampleSlice(1500, 3);
    // Files stop at the rows asked; the 440 folders are always there.
    expect(a.count).toBe(1500 + 330);
    expect(Array.from(a.parents).slice(1500).every((p) => p === 0 || a.parents[p] === 0)).toBe(true);
    expect(Array.from(sampleSlice(1500, 3).alloc)).toEqual(Array.from(a.alloc));
    expect(a.parents[0]).toBe(-1);
  });
});
