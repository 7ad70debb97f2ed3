import { describe, expect, it, vi } from 'vitest';
import { countUpAt, selectionSummaryText, toggled, triState } from './rules';
import { createFlowStore, type FlowSpec, type FlowState, type ScanRun } from './flow';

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

interface TestFlow extends FlowState<string, string | null> {
  data: string[] | null;
  scan(): Promise<string[] | null>;
}

// A flow over lists of names, picking the first; `more` overrides any of its options.
function flowOf(gather: (run: ScanRun<TestFlow>) => Promise<string[]>, more: Partial<FlowSpec<TestFlow, string[]>> = {}) {
  return createFlowStore<TestFlow, string[]>({
    section: null,
    own: () => ({ data: null }),
    gather,
    found: (data) => ({ data, selected: new Set(data.slice(0, 1)) }),
    scanFailed: 'The scan did not finish.',
    ...more,
  });
}

// A gather whose answers the test gives, one per scan, in order.
function answered() {
  const answers: ((v: string[]) => void)[] = [];
  const fails: ((e: unknown) => void)[] = [];
  const gather = vi.fn(() => new Promise<string[]>((resolve, reject) => { answers.push(resolve); fails.push(reject); }));
  return { gather, answers, fails };
}

describe('module flow', () => {
  it('scans into results with a default selection, and returns to intro with the error sentence', async () => {
    let fail = false;
    const store = flowOf(async () => {
      if (fail) throw { code: 'engine', message: '' };
      return ['a', 'b'];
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
    const store = flowOf(() => new Promise((resolve) => { finish = resolve; }));
    const scanning = store.getState().scan();
    await store.getState().stop();
    finish(['late']);
    await scanning;
    expect(store.getState()).toMatchObject({ phase: 'intro', data: null });
  });

  it.each(['stop', 'reset'] as const)(
    "keeps a late answer or failure out of the scan started after a %s, and the reads' own updates too", async (how) => {
      for (const late of ['answer', 'failure'] as const) {
        const { gather, answers, fails } = answered();
        const lives: ScanRun<TestFlow>[] = [];
        const store = flowOf((run) => { lives.push(run); return gather(); });
        const first = store.getState().scan();
        if (how === 'stop') await store.getState().stop();
        else store.getState().reset();
        const second = store.getState().scan();
        expect(gather).toHaveBeenCalledTimes(2);
        expect(lives.map((r) => r.live())).toEqual([false, true]);
        lives.forEach((r, i) => r.show({ section: `shown ${i}` }));
        expect(store.getState().section).toBe('shown 1');
        lives.forEach((r, i) => r.settle({ section: `settled ${i}` }));
        expect(store.getState().section).toBe('settled 1');
        if (late === 'answer') answers[0](['stale']);
        else fails[0]({ code: 'cancelled', message: 'Stopped.' });
        expect(await first).toBeNull();
        expect(store.getState()).toMatchObject({ phase: 'scanning', data: null, error: null });
        answers[1](['fresh']);
        expect(await second).toEqual(['fresh']);
        expect(store.getState()).toMatchObject({ phase: 'results', data: ['fresh'] });
        // After the results an answer may still settle, but one of the stopped scan never does.
        lives.forEach((r, i) => { r.show({ section: `late show ${i}` }); r.settle({ section: `late ${i}` }); });
        expect(store.getState().section).toBe('late 1');
      }
    });

  it('refuses a second scan while one runs, or lets it join the one running', async () => {
    for (const join of [false, true]) {
      const { gather, answers } = answered();
      const store = flowOf(gather, { join });
      const first = store.getState().scan();
      const second = store.getState().scan();
      answers[0](['a']);
      expect(await second).toEqual(join ? ['a'] : null);
      await first;
      expect(gather).toHaveBeenCalledTimes(1);
      expect(store.getState().phase).toBe('results');
    }
  });

  it('sets what a scan, a stop and a reset clear, asks the native side to stop, and tells of the results', async () => {
    const cancel = vi.fn(async () => { throw { code: 'io' }; });
    const scanned = vi.fn();
    const { gather, answers } = answered();
    const store = flowOf(gather, {
      starting: { data: [] }, stopped: { section: 'stopped' }, cleared: { data: null }, cancel, scanned,
    });
    const first = store.getState().scan();
    expect(store.getState().data).toEqual([]);
    await store.getState().stop();
    expect(cancel).toHaveBeenCalledTimes(1);
    expect(store.getState()).toMatchObject({ phase: 'intro', section: 'stopped', data: [] });
    answers[0](['late']);
    await first;
    expect(scanned).not.toHaveBeenCalled();
    const second = store.getState().scan();
    answers[1](['b']);
    await second;
    expect(scanned).toHaveBeenCalledWith(['b'], expect.objectContaining({ phase: 'results', data: ['b'] }));
    store.setState({ error: 'x', section: 'b' });
    store.getState().reset();
    expect(store.getState()).toMatchObject({ phase: 'intro', error: null, section: 'stopped', data: null });
  });

  it('goes back only from the review, and toggles into a fresh selection', async () => {
    const store = flowOf(async () => ['a', 'b']);
    store.getState().back();
    expect(store.getState().phase).toBe('intro');
    await store.getState().scan();
    const before = store.getState().selected;
    store.getState().toggle(['b'], true);
    expect(store.getState().selected).not.toBe(before);
    expect([...store.getState().selected]).toEqual(['a', 'b']);
    store.getState().review();
    expect(store.getState()).toMatchObject({ phase: 'review', section: null });
    store.getState().back();
    expect(store.getState().phase).toBe('results');
  });

  it('shows a scan for its shortest time, and a module action may replace a flow one', async () => {
    vi.useFakeTimers();
    try {
      const review = vi.fn();
      const store = createFlowStore<TestFlow, string[]>({
        section: null, own: () => ({ data: null, review }), gather: async () => ['a'], found: (data) => ({ data }), minShowMs: 500,
      });
      const scanning = store.getState().scan();
      await vi.advanceTimersByTimeAsync(499);
      expect(store.getState().phase).toBe('scanning');
      await vi.advanceTimersByTimeAsync(1);
      await scanning;
      expect(store.getState().phase).toBe('results');
      store.getState().review('x');
      expect(review).toHaveBeenCalledWith('x');
    } finally {
      vi.useRealTimers();
    }
  });
});
