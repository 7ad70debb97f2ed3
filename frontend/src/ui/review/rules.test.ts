import { describe, expect, it } from 'vitest';
import { countUpAt, selectionSummaryText, toggled, triState } from './rules';
import { createFlowStore } from './flow';

describe('review rules', () => {
  it.each([
    [0, 0, 'unchecked'], [3, 3, 'checked'], [4, 3, 'checked'], [1, 3, 'mixed'], [2, 0, 'unchecked'],
  ] as const)('triState(%i, %i) is %s', (picked, total, state) => {
    expect(triState(picked, total)).toBe(state);
  });

  it('summarises a selection', () => {
    expect(selectionSummaryText(1, undefined, undefined, 'file')).toBe('1 file');
    expect(selectionSummaryText(2, undefined, undefined, 'file')).toBe('2 files');
    expect(selectionSummaryText(0, 500, 1000)).toBe('Nothing selected');
    expect(selectionSummaryText(3, 1500, 3000)).toBe('3 items · 2 KB of 3 KB');
  });

  it('counts up from the number on screen with an ease-out', () => {
    expect(countUpAt(0, 100, 0)).toBe(0);
    expect(countUpAt(0, 100, 900)).toBe(100);
    expect(countUpAt(0, 100, 450)).toBeCloseTo(87.5);
    expect(countUpAt(40, 100, 2000)).toBe(100);
  });

  it('toggles into a fresh set', () => {
    const before = new Set(['a']);
    const after = toggled(before, ['b', 'c'], true);
    expect(after).not.toBe(before);
    expect([...toggled(after, ['a', 'c'], false)]).toEqual(['b']);
  });
});

describe('module flow', () => {
  it('scans into results with a default selection, and returns to intro with the error sentence', async () => {
    let fail = false;
    const store = createFlowStore<string[], string>({
      gather: async () => {
        if (fail) throw { code: 'engine', message: '' };
        return ['a', 'b'];
      },
      defaultSelection: (d) => d.slice(0, 1),
      scanFailed: 'The scan did not finish.',
    });
    await store.getState().scan();
    expect(store.getState().phase).toBe('results');
    expect([...store.getState().selected]).toEqual(['a']);
    store.getState().review('x');
    expect(store.getState().section).toBe('x');
    store.getState().back();
    expect(store.getState().phase).toBe('results');
    fail = true;
    await store.getState().scan();
    expect(store.getState()).toMatchObject({ phase: 'intro', error: 'The scan did not finish.' });
  });

  it('drops the answer of a scan that was stopped', async () => {
    let finish: (v: string[]) => void = () => {};
    const store = createFlowStore<string[], string>({
      gather: () => new Promise((resolve) => { finish = resolve; }),
      defaultSelection: () => [],
      scanFailed: 'x',
    });
    const scanning = store.getState().scan();
    await store.getState().stop();
    finish(['late']);
    await scanning;
    expect(store.getState()).toMatchObject({ phase: 'intro', data: null });
  });
});
