// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';

// The virtualiser as the sheet hands it its options: each render's key function is kept.
const keys: unknown[] = [];
vi.mock('../spacelens/virtual', async (original) => {
  const real = await original<typeof import('../spacelens/virtual')>();
  return {
    useVirtualizer: (options: Parameters<typeof real.useVirtualizer>[0]) => {
      keys.push(options.getItemKey);
      return real.useVirtualizer(options);
    },
  };
});

const { CleanupSheet, ROW_HEIGHT, REASON_ROW_HEIGHT, FAILURE_ROW_HEIGHT } = await import('./CleanupSheet');
const { useStaging } = await import('./use_staging');

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => {
  keys.length = 0;
  document.body.innerHTML = '';
});

describe('cleanup sheet during a run', () => {
  it('keeps the rows laid out while progress moves, and lays them out again when the tray changes', async () => {
    const items = Array.from({ length: 10_000 }, (_, i) => ({
      id: i + 1, name: `f${i}`, path: `/Users/ann/Downloads/f${i}`, bytes: 4096, source: 'Selection' as const,
      verdict: 'allow' as const, reason: null,
    }));
    useStaging.setState({ items, running: true, progressIndex: 0, sheetOpen: true });
    const holder = document.createElement('div');
    document.body.append(holder);
    const root = createRoot(holder);
    await act(async () => root.render(<CleanupSheet />));
    const before = keys.length;
    for (const index of [1, 2, 50, 400]) await act(async () => useStaging.setState({ progressIndex: index }));
    expect(keys.length).toBeGreaterThan(before);
    // A new key function makes the virtualiser measure all 10,000 rows again, every frame of the run.
    expect(new Set(keys).size).toBe(1);
    expect(document.body.textContent).toContain('400 of 10000');
    await act(async () => useStaging.setState({ items: items.slice(1) }));
    expect(new Set(keys).size).toBe(2);
    await act(async () => root.unmount());
    useStaging.setState({ items: [], running: false, progressIndex: -1, sheetOpen: false });
  });
});

describe('cleanup sheet, first render', () => {
  it('draws the first rows at once, each placed by its own height, and reads no row for its size', async () => {
    const reason = 'This folder holds app state.';
    const failure = 'Something else is at its place now.';
    // Every third item carries a reason line and every fourth the last clean's failure, which takes the reason's
    // place over two lines: the rows after them must sit lower by the taller row.
    const items = Array.from({ length: 10_000 }, (_, i) => ({
      id: i + 1, name: `f${i}`, path: `/Users/ann/Downloads/f${i}`, bytes: 4096, source: 'Selection' as const,
      verdict: i % 3 === 1 ? ('warn' as const) : ('allow' as const), reason: i % 3 === 1 ? reason : null,
      ...(i % 4 === 2 ? { failure } : {}),
    }));
    // jsdom lays nothing out: the sheet's body is given a height, and every element asked for its own is noted.
    const sized: Element[] = [];
    const tall = vi.spyOn(Element.prototype, 'clientHeight', 'get').mockReturnValue(600);
    const spy = vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockImplementation(function (this: HTMLElement) {
      sized.push(this);
      return ROW_HEIGHT;
    });
    useStaging.setState({ items, running: false, progressIndex: -1, sheetOpen: true });
    const holder = document.createElement('div');
    document.body.append(holder);
    const root = createRoot(holder);
    try {
      await act(async () => root.render(<CleanupSheet />));
      const rows = [...document.querySelectorAll<HTMLElement>('.cleanup-sheet__row')];
      expect(rows.length).toBeGreaterThan(8);
      expect(rows.length).toBeLessThan(100);
      let top = 0;
      rows.forEach((row, i) => {
        const failed = items[i].failure !== undefined;
        const height = failed ? FAILURE_ROW_HEIGHT : items[i].reason ? REASON_ROW_HEIGHT : ROW_HEIGHT;
        expect(row.textContent).toContain(items[i].name);
        expect(row.style.getPropertyValue('--top')).toBe(`${top}px`);
        expect(row.style.getPropertyValue('--height')).toBe(`${height}px`);
        expect(row.querySelector('.cleanup-sheet__reason')?.textContent ?? null).toBe(failed ? failure : items[i].reason);
        top += height + 2;
      });
      expect(sized.filter((el) => el.matches('.cleanup-sheet__row'))).toEqual([]);
    } finally {
      spy.mockRestore();
      tall.mockRestore();
      await act(async () => root.unmount());
      useStaging.setState({ items: [], running: false, progressIndex: -1, sheetOpen: false });
    }
  });
});
