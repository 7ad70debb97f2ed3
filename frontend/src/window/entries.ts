// Entry points that feature modules register, so the frame can lead into them without knowing their stores.
import type { ModuleId } from '../ui/modules';

export interface ModuleEntry {
  // Opens the module's review at a section (a group for Cleanup), scanning first when it has no results.
  openSection?(section: string): Promise<void> | void;
  // Starts the module's own scan (Rired Iroz: the scan of every module).
  scan?(): Promise<void> | void;
}

export interface StagedItem {
  id: number;
  name: string;
  path: string;
  bytes: number;
  source: string;
}

const entries = new Map<ModuleId, ModuleEntry>();
let stager: ((item: StagedItem) => void) | null = null;

export function registerModuleEntry(module: ModuleId, entry: ModuleEntry): () => void {
  entries.set(module, entry);
  return () => {
    if (entries.get(module) === entry) entries.delete(module);
  };
}

export const moduleEntry = (module: ModuleId): ModuleEntry | undefined => entries.get(module);

// The staging tray registers how an item is staged for cleanup.
export function registerStager(stage: (item: StagedItem) => void): () => void {
  stager = stage;
  return () => {
    if (stager === stage) stager = null;
  };
}

export const stageItem = (item: StagedItem): void => stager?.(item);

export interface StoreLike<S> {
  getState(): S;
  subscribe(listener: (state: S) => void): () => void;
}

// A module with a review, seen through its store: what counts as results, as scanning, and how it scans and reviews.
export interface ReviewPort<S extends { phase: string }> {
  store: StoreLike<S>;
  // Holds results that can be reviewed now.
  hasResults(state: S): boolean;
  // By default the phase "scanning".
  scanning?(state: S): boolean;
  // After a scan ended, whether it left results to review (not stopped, not failed); by default the phase "results".
  scanned?(state: S): boolean;
  scan(): Promise<unknown>;
  review(section: string): Promise<void> | void;
}

// Resolves once the store leaves the state `busy` describes.
export function until<S>(store: StoreLike<S>, done: (state: S) => boolean): Promise<void> {
  return new Promise((resolve) => {
    if (done(store.getState())) {
      resolve();
      return;
    }
    const stop = store.subscribe((state) => {
      if (!done(state)) return;
      stop();
      resolve();
    });
  });
}

// Scan first when there is nothing to review (or wait for the scan already running), then review at the section.
export function reviewEntry<S extends { phase: string }>(port: ReviewPort<S>): ModuleEntry {
  const { store } = port;
  const scanning = port.scanning ?? ((s: S) => s.phase === 'scanning');
  const scanned = port.scanned ?? ((s: S) => s.phase === 'results');
  return {
    async openSection(section) {
      const now = store.getState();
      if (!port.hasResults(now) || scanning(now)) {
        if (scanning(now)) await until(store, (s) => !scanning(s));
        else await port.scan();
        if (!scanned(store.getState())) return;
      }
      await port.review(section);
    },
    async scan() {
      await port.scan();
    },
  };
}
