// The commands of snapshots, the growth monitor and the free-space history.
import type { MessageHandler } from "../channel";
import type * as T from "../types";
import { withOptional, type Calls } from "./calls";

export const HISTORY_COMMANDS = [
  "snapshot_save", "snapshots_list", "snapshot_diff", "snapshot_pin", "snapshot_delete", "monitor_start",
  "monitor_stop", "free_space_history",
] as const;

export const historyCommands = ({ call, channel }: Calls) => ({
  snapshotSave: () => call<T.Snapshot>("snapshot_save"),
  snapshotsList: () => call<T.Snapshot[]>("snapshots_list"),
  snapshotDiff: (before: number, after: number) => call<T.SnapshotDiff>("snapshot_diff", { before, after }),
  snapshotPin: (id: number, pinned: boolean) => call<null>("snapshot_pin", { id, pinned }),
  snapshotDelete: (id: number) => call<null>("snapshot_delete", { id }),
  /** `onLost`: a frame was lost on the way and the channel gave up; no frame follows. */
  monitorStart: (onMessage: MessageHandler<T.GrowthFrame>, { root, onLost }: { root?: string | null; onLost?: () => void } = {}) =>
    call<null>("monitor_start", withOptional({}, { root, onEvent: channel(onMessage, onLost) })),
  monitorStop: () => call<null>("monitor_stop"),
  freeSpaceHistory: (volume: string, since: number) => call<T.FreeSpaceReading[]>("free_space_history", { volume, since }),
});
