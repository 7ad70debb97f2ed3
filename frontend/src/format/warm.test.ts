import { afterEach, describe, expect, it, vi } from "vitest";
import { warmNumberFormats } from "./warm";

// A stand-in worker: the test decides when it answers or fails.
function fakeWorker() {
  const worker = { onmessage: null as null | (() => void), onerror: null as null | (() => void), terminate: vi.fn() };
  return { worker, start: () => worker as unknown as Worker };
}

const settled = async (p: Promise<void>) => {
  let done = false;
  void p.then(() => (done = true));
  await vi.advanceTimersByTimeAsync(0);
  return done;
};

describe("warmNumberFormats", () => {
  afterEach(() => vi.useRealTimers());

  it.each([
    ["its answer", (w: ReturnType<typeof fakeWorker>["worker"]) => w.onmessage?.()],
    ["its failure", (w: ReturnType<typeof fakeWorker>["worker"]) => w.onerror?.()],
  ])("waits for the worker until %s, then ends it", async (_, end) => {
    vi.useFakeTimers();
    const { worker, start } = fakeWorker();
    const warm = warmNumberFormats(start, 300);
    expect(await settled(warm)).toBe(false);
    end(worker);
    expect(await settled(warm)).toBe(true);
    expect(worker.terminate).toHaveBeenCalledTimes(1);
  });

  it("stops waiting after waitMs", async () => {
    vi.useFakeTimers();
    const { worker, start } = fakeWorker();
    const warm = warmNumberFormats(start, 300);
    await vi.advanceTimersByTimeAsync(299);
    expect(await settled(warm)).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await settled(warm)).toBe(true);
    expect(worker.terminate).toHaveBeenCalledTimes(1);
  });

  it("goes on at once without workers, or when one cannot start", async () => {
    await expect(warmNumberFormats(null)).resolves.toBeUndefined();
    await expect(warmNumberFormats(() => { throw new Error("refused"); })).resolves.toBeUndefined();
  });
});
