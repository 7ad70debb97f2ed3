// The layout workers of the canvas maps. While a scan runs, one worker is started ahead and waits: the map that
// mounts at the scan's done takes it, so the slice finds a worker whose script is already loaded, instead of
// one that starts loading only once the map's whole screen has rendered. Every other map starts its own.

import { AHEAD_WORKER } from './worker_protocol';

export type StartWorker = (ahead?: boolean) => Worker;

export const startLayoutWorker: StartWorker = (ahead = false) =>
  new Worker(new URL('./layout.worker.ts', import.meta.url), { type: 'module', name: ahead ? AHEAD_WORKER : '' });

let spare: Worker | null = null;

/** Starts the waiting worker, unless one already waits. */
export function keepSpareWorker(start: StartWorker = startLayoutWorker): void {
  spare ??= start(true);
}

/** The waiting worker, else a new one; the caller ends it. */
export function takeLayoutWorker(start: StartWorker = startLayoutWorker): Worker {
  const taken = spare ?? start();
  spare = null;
  return taken;
}

/** Ends the waiting worker, when no map will take it. */
export function dropSpareWorker(): void {
  spare?.terminate();
  spare = null;
}
