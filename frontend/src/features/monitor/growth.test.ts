import { describe, expect, it, vi } from 'vitest';
import type { GrowthFrame } from '../../ipc/types';
import { watchGrowth, type GrowthState } from './growth';

function fake(start: 'answers' | 'fails' = 'answers') {
  const frames: ((f: GrowthFrame) => void)[] = [];
  const losses: (() => void)[] = [];
  const client = {
    monitorStart: vi.fn(async (h: (f: GrowthFrame) => void, options?: { onLost?: () => void }) => {
      frames.push(h);
      losses.push(options?.onLost ?? (() => {}));
      if (start === 'fails') throw { code: 'no_tree', message: 'Nothing has been scanned yet.' };
      return null;
    }),
    monitorStop: vi.fn(async () => null),
  };
  return { client, frames, losses };
}
const frame = (at: number): GrowthFrame => ({ at, rows: [], total: 0, seen: 0 });
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('the growth watch', () => {
  it('shows frames while watching; a lost frame ends it as not watching and stops the native monitor', async () => {
    const { client, frames, losses } = fake();
    const shown: GrowthState[] = [];
    const leave = watchGrowth(client, (s) => shown.push(s));
    await settle();
    frames[0](frame(1));
    expect(shown.at(-1)).toEqual({ frame: frame(1), watching: true });
    losses[0]();
    expect(shown.at(-1)).toEqual({ frame: null, watching: false });
    expect(client.monitorStop).toHaveBeenCalledTimes(1);
    // Nothing shows after the loss, and leaving sends no second stop.
    frames[0](frame(2));
    leave();
    expect(shown.at(-1)).toEqual({ frame: null, watching: false });
    expect(client.monitorStop).toHaveBeenCalledTimes(1);
  });

  it('a failed start shows not watching; leaving stops only when no newer watch started', async () => {
    const { client } = fake('fails');
    const shown: GrowthState[] = [];
    const first = watchGrowth(client, (s) => shown.push(s));
    await settle();
    expect(shown.at(-1)).toEqual({ frame: null, watching: false });
    const second = watchGrowth(client, () => {});
    first();
    expect(client.monitorStop).not.toHaveBeenCalled();
    second();
    expect(client.monitorStop).toHaveBeenCalledTimes(1);
  });
});
