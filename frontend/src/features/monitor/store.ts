// The live-activity store shared by the Live Monitor, the Performance vitals and My Activity: the native sampler
// runs while at least one view watches, and its last samples stay across pauses. A channel that lost a sample
// ends its generation as not live; while views still watch, a new one starts (a start replaces the sampler).
import { create } from 'zustand';
import type { Client } from '../../ipc/client';
import type { ActivitySample } from '../../ipc/types';
import { HISTORY_LIMIT } from './rows';

export interface LiveActivityState {
  history: ActivitySample[];
  live: boolean;
  watchers: number;
  generation: number;
  watch(): () => void;
}

export function createLiveActivityStore(client: Pick<Client, 'activityStart' | 'activityStop'>) {
  return create<LiveActivityState>()((set, get) => {
    const begin = () => {
      const generation = get().generation + 1;
      set({ generation });
      const current = () => get().generation === generation && get().watchers > 0;
      client.activityStart((sample) => {
        // Samples of an ended generation are dropped.
        if (!current()) return;
        set({ history: [...get().history, sample].slice(-HISTORY_LIMIT), live: true });
      }, () => {
        if (!current()) return;
        set({ live: false });
        begin();
      }).catch(() => {});
    };
    return {
      history: [],
      live: false,
      watchers: 0,
      generation: 0,
      watch() {
        const watchers = get().watchers + 1;
        set({ watchers });
        if (watchers === 1) begin();
        let done = false;
        return () => {
          if (done) return;
          done = true;
          const left = Math.max(0, get().watchers - 1);
          set({ watchers: left });
          if (left === 0) {
            set({ live: false, generation: get().generation + 1 });
            client.activityStop().catch(() => {});
          }
        };
      },
    };
  });
}
