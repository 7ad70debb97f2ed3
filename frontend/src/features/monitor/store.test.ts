import { describe, expect, it, vi } from 'vitest';
import type { ActivitySample } from '../../ipc/types';
import { createLiveActivityStore } from './store';

function fake() {
  const handlers: ((s: ActivitySample) => void)[] = [];
  const losses: (() => void)[] = [];
  const client = {
    activityStart: vi.fn(async (h: (s: ActivitySample) => void, lost?: () => void) => {
      handlers.push(h);
      losses.push(lost ?? (() => {}));
      return null;
    }),
    activityStop: vi.fn(async () => null),
  };
  return { client, handlers, losses };
}
const at = (n: number) => ({ at: n } as ActivitySample);

describe('live activity store', () => {
  it('starts the sampler once for two watchers and stops it with the last', () => {
    const { client } = fake();
    const store = createLiveActivityStore(client);
    const a = store.getState().watch();
    const b = store.getState().watch();
    expect(client.activityStart).toHaveBeenCalledTimes(1);
    a();
    a();  // once per watch
    expect(client.activityStop).not.toHaveBeenCalled();
    b();
    expect(client.activityStop).toHaveBeenCalledTimes(1);
    expect(store.getState().watchers).toBe(0);
  });

  it('keeps 90 samples across pauses and drops those of an ended generation', () => {
    const { client, handlers } = fake();
    const store = createLiveActivityStore(client);
    const stop = store.getState().watch();
    for (let i = 0; i < 100; i++) handlers[0](at(i));
    expect(store.getState().history).toHaveLength(90);
    expect(store.getState().live).toBe(true);
    stop();
    handlers[0](at(999));
    expect(store.getState().history.at(-1)?.at).toBe(99);
    expect(store.getState().live).toBe(false);
    store.getState().watch();
    expect(store.getState().history).toHaveLength(90);
  });

  it('a channel that lost a sample is no longer live, and a new sampler starts while views watch', () => {
    const { client, handlers, losses } = fake();
    const store = createLiveActivityStore(client);
    const stop = store.getState().watch();
    handlers[0](at(1));
    losses[0]();
    expect(store.getState().live).toBe(false);
    expect(client.activityStart).toHaveBeenCalledTimes(2);
    // The given-up channel's generation is over; the new one's samples count.
    handlers[0](at(2));
    expect(store.getState().history.map((s) => s.at)).toEqual([1]);
    handlers[1](at(3));
    expect(store.getState()).toMatchObject({ live: true, history: [{ at: 1 }, { at: 3 }] });
    // A loss told after the views left, or for an old generation, starts nothing.
    losses[0]();
    stop();
    losses[1]();
    expect(client.activityStart).toHaveBeenCalledTimes(2);
    expect(store.getState().live).toBe(false);
  });
});
