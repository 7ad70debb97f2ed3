// The mock engine's answers for the system status: cloud folders, drives, maintenance, System Data, Time Machine, activity.
import type * as T from "../../ipc/types";
import * as F from "../fixtures";
import type { MockState } from "../state";
import { engineError, nowSeconds, type Channel, type Handlers } from "../shared";

// The native side's success sentence of each maintenance task.
const DONE_MESSAGE: Readonly<Record<string, string>> = {
  dns: "DNS cache flushed.", snapshots: "Local snapshots thinned.", scripts: "Maintenance scripts ran.",
  launchServices: "App and file type lists rebuilt.", quickLook: "Thumbnails reset.", fonts: "Font caches cleared.",
  mail: "The mail index was compacted.", spotlight: "The search index is rebuilding in the background.",
};

export const systemAnswers = (state: MockState): Handlers => ({
  cloud_list: () => F.CLOUD(state.gone),
  cloud_evict: (a) => ((a.paths as string[]) ?? []).map((path) => {
    state.gonePaths.add(path);
    return { path, ok: true, message: null, bytesFreed: 250_000_000 };
  }),
  drives_list: () => state.drives.map((volume) => ({ volume, trashBytes: 1_300_000_000, trashItems: [{ path: `${volume.mountPoint}/.Trash-1000/files/old-footage.mov`, bytes: 1_300_000_000 }], recoveryBytes: 0 })),
  drive_eject: (a) => {
    if (!state.drives.some((d) => d.mountPoint === a.mount)) throw engineError("That is not an external drive connected now.");
    state.drives = state.drives.filter((d) => d.mountPoint !== a.mount);
    return null;
  },
  maintenance_list: () => F.MAINTENANCE.map((t) => ({ ...t, lastRun: state.lastRun.get(t.id) ?? null })),
  maintenance_run: async (a) => {
    const ids = F.MAINTENANCE.map((t) => t.id).filter((id) => ((a.ids as string[]) ?? []).includes(id));
    const results: T.MaintenanceResult[] = [];
    for (const id of ids) {
      (a.onEvent as Channel | undefined)?.onmessage(id);
      await state.wait(400);
      const task = F.MAINTENANCE.find((t) => t.id === id)!;
      state.lastRun.set(id, nowSeconds());
      results.push({ id, ok: task.unavailable === null, message: task.unavailable ?? DONE_MESSAGE[id] ?? "Done." });
    }
    return results;
  },
  system_data_explain: () => F.SYSTEM_DATA(nowSeconds()),
  tm_snapshots: () => F.tmSnapshots(nowSeconds()).filter((s) => !state.gone(s.name)),
  tm_delete: (a) => {
    const names = (a.names as string[]) ?? [];
    names.forEach((n) => state.gonePaths.add(n));
    const free = F.volumes(0)[0].free;
    return { deleted: names, failed: [], message: null, freeBefore: free, freeAfter: free + names.length * 6e9, remaining: F.tmSnapshots(nowSeconds()).filter((s) => !state.gone(s.name)) };
  },
  activity_start: (a) => (state.repeat("activity", a.onEvent as Channel, 1000, () => state.sample(true)), null),
  activity_stop: () => state.stop("activity"),
  activity_now: (a) => state.sample(Boolean(a.processes)),
  app_quit: (a) => Number(a.pid) > 0,
  app_quit_bundle: (a) => F.APPS.some((app) => app.bundleId === a.bundleId),
});
