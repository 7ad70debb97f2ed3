import { afterEach, describe, expect, it, vi } from 'vitest';
import { dropSpareWorker, keepSpareWorker, takeLayoutWorker } from './layout_workers';

const fakeStart = () => {
  const made: { terminate: ReturnType<typeof vi.fn> }[] = [];
  const start = vi.fn(() => {
    const w = { terminate: vi.fn() };
    made.push(w);
    return w as unknown as Worker;
  });
  return { start, made };
};

describe('the layout worker started ahead of the map', () => {
  afterEach(() => dropSpareWorker());

  it('is started once however often a scan asks, and taken by the first map only', () => {
    const { start, made } = fakeStart();
    keepSpareWorker(start);
    keepSpareWorker(start);
    expect(start).toHaveBeenCalledTimes(1);
    expect(takeLayoutWorker(start)).toBe(made[0]);
    // The next map starts its own: two maps never share a worker.
    expect(takeLayoutWorker(start)).toBe(made[1]);
    expect(start).toHaveBeenCalledTimes(2);
  });

  it('is ended when no map takes it, and a taken one is the map\'s to end', () => {
    const { start, made } = fakeStart();
    keepSpareWorker(start);
    dropSpareWorker();
    expect(made[0].terminate).toHaveBeenCalledTimes(1);
    keepSpareWorker(start);
    takeLayoutWorker(start);
    dropSpareWorker();
    expect(made[1].terminate).not.toHaveBeenCalled();
  });
});
