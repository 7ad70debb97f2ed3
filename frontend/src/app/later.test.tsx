import { describe, expect, it, vi } from 'vitest';
import { idleUnless, later, loadWhenIdle } from './later';

const Home = () => null;

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('a component loaded later', () => {
  it('suspends until its code is loaded, then renders the loaded component itself, loading once', async () => {
    let loads = 0;
    const Later = later(async () => {
      loads++;
      return { Home };
    }, (m) => m.Home);
    const before = (Later as unknown as () => { type: unknown })();
    expect(before.type).not.toBe(Home);
    await Promise.all([Later.load(), Later.load()]);
    expect((Later as unknown as () => { type: unknown })().type).toBe(Home);
    expect(loads).toBe(1);
  });

  it('loads again after a failed load', async () => {
    let loads = 0;
    const Later = later(async () => {
      if (++loads === 1) throw new Error('offline');
      return { Home };
    }, (m) => m.Home);
    await expect(Later.load()).rejects.toThrow('offline');
    await Later.load();
    expect(loads).toBe(2);
    expect((Later as unknown as () => { type: unknown })().type).toBe(Home);
  });
});

describe('loading in idle time', () => {
  it('loads one component a turn, in order, the next only once the one before has settled, past a failure', async () => {
    const gates = [deferred<{ Home: typeof Home }>(), deferred<{ Home: typeof Home }>(), deferred<{ Home: typeof Home }>()];
    const started: number[] = [];
    const parts = gates.map((gate, n) => later(() => {
      started.push(n);
      return gate.promise;
    }, (m) => m.Home));
    const turns: (() => void)[] = [];
    loadWhenIdle(parts, (run) => turns.push(run));
    expect(started).toEqual([]);
    turns.shift()!();
    expect(started).toEqual([0]);
    gates[0].reject(new Error('offline'));
    await settle();
    expect(started).toEqual([0]);
    turns.shift()!();
    expect(started).toEqual([0, 1]);
    gates[1].resolve({ Home });
    await settle();
    turns.shift()!();
    expect(started).toEqual([0, 1, 2]);
    gates[2].resolve({ Home });
    await settle();
    turns.shift()!();
    expect(turns).toEqual([]);
  });
});

describe('idle turns that wait while the page is busy', () => {
  it('runs in the first idle turn the page is not busy, asking again after each wait', async () => {
    vi.useFakeTimers();
    try {
      const turns: (() => void)[] = [];
      let busy = true;
      const ran: string[] = [];
      const turn = idleUnless(() => busy, (run) => turns.push(run), 500);
      turn(() => ran.push('a'));
      turns.shift()!();
      expect(ran).toEqual([]);
      expect(turns).toEqual([]);
      await vi.advanceTimersByTimeAsync(500);
      expect(turns).toHaveLength(1);
      busy = false;
      turns.shift()!();
      expect(ran).toEqual(['a']);
      turn(() => ran.push('b'));
      turns.shift()!();
      expect(ran).toEqual(['a', 'b']);
    } finally {
      vi.useRealTimers();
    }
  });
});
