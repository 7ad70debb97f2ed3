// The mock engine's answers for the snapshots, the growth monitor and the free-space history.
import type * as T from "../../ipc/types";
import * as F from "../fixtures";
import { compare, listed, retained, snapshotOf } from "../snapshots";
import type { MockState } from "../state";
import { DAY, nowSeconds, type Channel, type Handlers } from "../shared";

export const historyAnswers = (state: MockState): Handlers => ({
  snapshot_save: () => {
    const tree = state.needTree();
    const id = Math.max(0, ...state.snapshots.map((s) => s.meta.id)) + 1;
    state.snapshots = retained([...state.snapshots, snapshotOf(tree, id, nowSeconds())], id);
    const saved = listed(state.snapshots).find((s) => s.id === id);
    if (!saved) throw { code: "io", message: "The snapshot was saved but could not be read back." };
    return saved;
  },
  snapshots_list: () => listed(state.snapshots),
  snapshot_diff: (a) => {
    const before = state.snapshots.find((s) => s.meta.id === Number(a.before));
    const after = state.snapshots.find((s) => s.meta.id === Number(a.after));
    if (!before || !after) throw { code: "io", message: "That snapshot is no longer saved." };
    if (before.meta.rootPath !== after.meta.rootPath)
      throw { code: "io", message: "Those snapshots are of different folders, so there is nothing to compare." };
    return compare(before, after);
  },
  snapshot_pin: (a) => {
    const snap = state.snapshots.find((s) => s.meta.id === Number(a.id));
    if (snap) snap.meta.pinned = Boolean(a.pinned);
    return null;
  },
  snapshot_delete: (a) => ((state.snapshots = state.snapshots.filter((s) => s.meta.id !== Number(a.id))), null),
  monitor_start: (a) => {
    const root = (a.root as string | null | undefined) ?? state.needTree().rootPath;
    let tick = 0;
    let seen = 0;
    state.repeat("monitor", a.onEvent as Channel, 500, (): T.GrowthFrame => {
      tick += 1;
      seen += 3;
      const grow = (k: number) => Math.round(Math.sin(tick / (8 + k)) * 4e6 + 3e6 / (k + 1));
      const rows = ["Library", "Downloads", "Developer"].map((name, k) => ({
        path: `${root}/${name}`, name, windows: [grow(k), grow(k) * 4, grow(k) * 20] as [number, number, number],
        events: tick * (k + 1), spark: Array.from({ length: 12 }, (_, i) => Math.round(Math.sin((tick + i) / 3 + k) * 1e6)),
      }));
      return { at: nowSeconds(), rows, total: rows.reduce((sum, r) => sum + r.windows[0], 0), seen };
    });
    return null;
  },
  monitor_stop: () => state.stop("monitor"),
  free_space_history: (a) => {
    const since = Math.max(Number(a.since ?? 0), nowSeconds() - 90 * DAY);
    const total = F.volumes(0)[0].total;
    const out: T.FreeSpaceReading[] = [];
    for (let at = Math.ceil(since / (6 * 3600)) * 6 * 3600; at <= nowSeconds(); at += 6 * 3600)
      out.push({ at, free: Math.round(F.volumes(0)[0].free + Math.sin(at / (5 * DAY)) * 8e9 - (nowSeconds() - at) * 900), total });
    return out;
  },
});
