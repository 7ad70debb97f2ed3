import { describe, expect, it } from 'vitest';
import { singleFlight } from './single_flight';

describe('singleFlight', () => {
  it('joins a run in flight while it counts, and starts afresh once it ended or stopped counting', async () => {
    let runs = 0;
    let live = true;
    const releases: (() => void)[] = [];
    const scan = singleFlight(() => new Promise<number>((r) => {
      const n = ++runs;
      releases.push(() => r(n));
    }), () => live);

    const a = scan();
    const b = scan();
    expect(b).toBe(a);
    releases[0]();
    expect(await b).toBe(1);

    const c = scan();
    expect(c).not.toBe(a);
    live = false;
    const d = scan();
    expect(d).not.toBe(c);
    releases[1]();
    releases[2]();
    expect([await c, await d]).toEqual([2, 3]);
    expect(runs).toBe(3);
  });
});
