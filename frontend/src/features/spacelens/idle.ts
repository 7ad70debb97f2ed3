// Work the map does between frames: what a paint can use once it is there but must never wait for.

/** A piece of work done a few milliseconds at a time; it returns true once it is finished. */
export type IdleWork = (more: () => boolean) => boolean;

const waiting = new Set<IdleWork>();
let scheduled = false;
/** How long one idle turn works for, in ms. */
const TURN_MS = 4;

/** Runs `work` in idle time until it is finished; work already waiting is not queued twice. */
export function inIdleTime(work: IdleWork): void {
  waiting.add(work);
  schedule();
}

function schedule(): void {
  if (scheduled) return;
  scheduled = true;
  const turn = (budget: () => number) => {
    scheduled = false;
    const started = performance.now();
    runWaiting(() => budget() > 0 && performance.now() - started < TURN_MS);
    if (waiting.size > 0) schedule();
  };
  if (typeof requestIdleCallback === 'function') requestIdleCallback((deadline) => turn(() => deadline.timeRemaining()));
  else setTimeout(() => turn(() => 1), 16);
}

function runWaiting(more: () => boolean): void {
  for (const work of [...waiting]) {
    if (!more()) return;
    if (work(more)) waiting.delete(work);
  }
}

/** Finishes all waiting work now (the paint bench and tests, which time or check it apart). */
export function finishIdleWork(): void {
  runWaiting(() => true);
}
