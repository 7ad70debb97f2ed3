// The watch store: the native watcher's state, followed through `watch://changed`.
import { create } from 'zustand';
import type { Client, DismissWhat, WatchState } from '../ipc';

export interface WatchStore {
  status: WatchState | null;
  load(): Promise<void>;
  dismiss(what: DismissWhat): Promise<void>;
}

export interface WatchDeps {
  client: Pick<Client, 'watchStatus' | 'watchDismiss'>;
  listenEvent(name: string, handler: (payload: unknown) => void): Promise<() => void>;
}

export function createWatchStore(deps: WatchDeps) {
  let started = false;
  const store = create<WatchStore>()((set) => ({
    status: null,
    async load() {
      try {
        set({ status: await deps.client.watchStatus() });
      } catch {
        // keep the last status
      }
    },
    async dismiss(what) {
      try {
        set({ status: await deps.client.watchDismiss(what) });
      } catch {
        // keep the last status
      }
    },
  }));
  // Once per page; later calls do nothing.
  const startWatch = async (): Promise<void> => {
    if (started) return;
    started = true;
    await store.getState().load();
    await deps.listenEvent('watch://changed', (payload) => store.setState({ status: payload as WatchState }));
  };
  return { useWatch: store, startWatch };
}
