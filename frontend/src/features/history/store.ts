// Storage History's state: the saved snapshots, the picks, a running save and the comparison of the picked pair
// (read once per pair of ids). Receives the client.
import { createStore } from 'zustand/vanilla';
import type { Client } from '../../ipc/client';
import type { Snapshot, SnapshotDiff } from '../../ipc/types';
import { errorText } from '../../ui/error_text';
import { savedNotice, togglePick } from './rows';

export type HistoryClient = Pick<Client, 'snapshotsList' | 'snapshotSave' | 'snapshotPin' | 'snapshotDelete' | 'snapshotDiff'>;

export type Comparison =
  | { state: 'reading'; key: string }
  | { state: 'failed'; key: string; message: string }
  | { state: 'ready'; key: string; diff: SnapshotDiff };

export interface HistoryState {
  snapshots: Snapshot[];
  loaded: boolean;
  picked: number[];
  saving: boolean;
  comparison: Comparison | null;
  load(): Promise<void>;
  save(): Promise<void>;
  pick(id: number): void;
  setPinned(id: number, pinned: boolean): Promise<void>;
  remove(id: number): Promise<void>;
  compare(before: number, after: number): Promise<void>;
}

export const pairKey = (before: number, after: number): string => `${before}>${after}`;

export function createHistoryStore(client: HistoryClient, notify: (message: string) => void) {
  let request = 0;
  return createStore<HistoryState>()((set, get) => ({
    snapshots: [],
    loaded: false,
    picked: [],
    saving: false,
    comparison: null,

    async load() {
      const mine = ++request;
      try {
        const snapshots = await client.snapshotsList();
        if (mine !== request) return;  // a newer read is on its way
        const ids = new Set(snapshots.map((s) => s.id));
        set({ snapshots, loaded: true, picked: get().picked.filter((id) => ids.has(id)) });
      } catch {
        if (mine === request) set({ snapshots: [], loaded: true });
      }
    },

    async save() {
      if (get().saving) return;
      set({ saving: true });
      try {
        const saved = await client.snapshotSave();
        await get().load();
        notify(savedNotice(saved));
      } catch (e) {
        notify(errorText(e, 'Quindle could not save that snapshot.'));
      } finally {
        set({ saving: false });
      }
    },

    pick(id) {
      set({ picked: togglePick(get().picked, id) });
    },

    async setPinned(id, pinned) {
      try {
        await client.snapshotPin(id, pinned);
        await get().load();
      } catch {
        // the list stays as it was until the next read
      }
    },

    async remove(id) {
      try {
        await client.snapshotDelete(id);
        set({ picked: get().picked.filter((p) => p !== id) });
        await get().load();
      } catch {
        // the list stays as it was until the next read
      }
    },

    async compare(before, after) {
      const key = pairKey(before, after);
      const current = get().comparison;
      if (current && current.key === key && current.state !== 'failed') return;
      set({ comparison: { state: 'reading', key } });
      try {
        const diff = await client.snapshotDiff(before, after);
        if (get().comparison?.key === key) set({ comparison: { state: 'ready', key, diff } });
      } catch (e) {
        if (get().comparison?.key === key)
          set({ comparison: { state: 'failed', key, message: errorText(e, 'Those snapshots could not be compared.') } });
      }
    },
  }));
}
