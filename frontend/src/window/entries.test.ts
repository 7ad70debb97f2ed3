import { describe, expect, it } from 'vitest';
import { create } from 'zustand';
import { reviewEntry } from './entries';

type Phase = 'intro' | 'scanning' | 'results' | 'review';
interface Fake {
  phase: Phase;
  results: boolean;
  calls: string[];
}

// A module store whose scan ends with `scanEnds` (results, or back to the intro when stopped or failed).
function fakeModule(start: Partial<Fake>, scanEnds: 'results' | 'intro' = 'results') {
  const store = create<Fake>()(() => ({ phase: 'intro', results: false, calls: [], ...start }));
  let finish: (() => void) | null = null;
  const log = (call: string) => store.setState((s) => ({ calls: [...s.calls, call] }));
  const entry = reviewEntry({
    store,
    hasResults: (s) => s.results,
    scan: () => {
      log('scan');
      store.setState({ phase: 'scanning' });
      return new Promise<void>((resolve) => {
        finish = () => {
          store.setState(scanEnds === 'results' ? { phase: 'results', results: true } : { phase: 'intro' });
          resolve();
        };
      });
    },
    review: (section) => log(`review ${section}`),
  });
  return { store, entry, end: () => finish?.() };
}

describe('a module entry', () => {
  it.each([
    ['with results: reviews at once', { phase: 'results', results: true } as Partial<Fake>, 'results', ['review caches']],
    ['without results: scans, then reviews', {}, 'results', ['scan', 'review caches']],
    ['a scan that was stopped: no review', {}, 'intro', ['scan']],
  ] as const)('%s', async (_, start, ends, calls) => {
    const { store, entry, end } = fakeModule(start, ends);
    const opened = entry.openSection!('caches');
    end();
    await opened;
    expect(store.getState().calls).toEqual(calls);
  });

  it('waits for a scan already running instead of starting another, then reviews', async () => {
    const { store, entry } = fakeModule({ phase: 'scanning', results: true });
    let done = false;
    const opened = Promise.resolve(entry.openSection!('duplicates')).then(() => { done = true; });
    await Promise.resolve();
    expect(done).toBe(false);
    store.setState({ phase: 'results' });
    await opened;
    expect(store.getState().calls).toEqual(['review duplicates']);
  });

  it('scan starts the module scan and resolves when it ends', async () => {
    const { store, entry, end } = fakeModule({});
    const scanned = entry.scan!();
    expect(store.getState().phase).toBe('scanning');
    end();
    await scanned;
    expect(store.getState().calls).toEqual(['scan']);
  });
});
