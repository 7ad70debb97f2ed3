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
