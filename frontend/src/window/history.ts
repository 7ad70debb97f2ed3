// The page's own activity history, shared by every window through local storage.
import { create } from 'zustand';
import { localStore, writeItem } from '../storage';

export const HISTORY_KEY = 'quindle.history.v1';
export const HISTORY_LIMIT = 2000;

export type HistoryModule = 'cleanup' | 'protection' | 'performance' | 'cloud' | 'tools';
export type HistoryKind = 'scanned' | 'threatsChecked' | 'tasksRun' | 'cleaned';

export interface HistoryRecord {
  module: HistoryModule;
  kind: HistoryKind;
  bytes: number;
  items: number;
  label: string;
  ms?: number;
  at: number;
}

export type NewHistoryRecord = Omit<HistoryRecord, 'at'>;

export function parseHistory(text: string | null): HistoryRecord[] {
  if (!text) return [];
  try {
    const value: unknown = JSON.parse(text);
    return Array.isArray(value) ? (value as HistoryRecord[]) : [];
  } catch {
    return [];
  }
}

function readStored(): HistoryRecord[] | null {
  const store = localStore();
  if (!store) return null;
  try {
    return parseHistory(store.getItem(HISTORY_KEY));
  } catch {
    return [];
  }
}

interface HistoryState {
  events: HistoryRecord[];
  record(entry: NewHistoryRecord): void;
  reload(): void;
}

export const useHistory = create<HistoryState>()((set, get) => ({
  events: readStored() ?? [],
  record(entry) {
    // Read afresh so records another window wrote since we loaded stay in.
    const base = readStored() ?? get().events;
    const events = [...base, { ...entry, at: Date.now() }].slice(-HISTORY_LIMIT);
    set({ events });
    // Storage full or denied: the in-memory list stays updated.
    writeItem(HISTORY_KEY, JSON.stringify(events));
  },
  reload() {
    set({ events: readStored() ?? get().events });
  },
}));

export const recordActivity = (entry: NewHistoryRecord): void => useHistory.getState().record(entry);

let following = false;
// Follows records written by the other windows.
export function followHistoryAcrossWindows(): void {
  if (following || typeof window === 'undefined') return;
  following = true;
  window.addEventListener('storage', (event) => {
    if (event.key === HISTORY_KEY) useHistory.getState().reload();
  });
}
