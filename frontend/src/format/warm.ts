// The first number format of a page loads the locale's data: some 50 ms in Chromium, on whichever thread asks first.
// A worker asks first; the page's thread waits for its answer (at most `waitMs`) before it formats anything.

const startWorker = () => new Worker(new URL("./warm.worker.ts", import.meta.url), { type: "module" });

/** Resolves once the warm-up worker has made its number format, failed, or taken `waitMs`; at once without workers. */
export function warmNumberFormats(
  start: (() => Worker) | null = typeof Worker === "function" ? startWorker : null,
  waitMs = 300,
): Promise<void> {
  if (!start) return Promise.resolve();
  return new Promise((resolve) => {
    let worker: Worker | null = null;
    const settle = () => {
      clearTimeout(timer);
      worker?.terminate();
      resolve();
    };
    const timer = setTimeout(settle, waitMs);
    try {
      worker = start();
    } catch {
      settle();
      return;
    }
    worker.onmessage = settle;
    worker.onerror = settle;
  });
}
