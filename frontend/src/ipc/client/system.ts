// The commands of system status: cloud folders, drives, maintenance, System Data, Time Machine, activity.
import type { MessageHandler } from "../channel";
import type * as T from "../types";
import type { Calls } from "./calls";

export const SYSTEM_COMMANDS = [
  "system_data_explain", "tm_snapshots", "tm_delete", "drives_list", "drive_eject", "cloud_list", "cloud_evict",
  "activity_start", "activity_stop", "activity_now", "app_quit", "app_quit_bundle", "maintenance_list",
  "maintenance_run",
] as const;

export const systemCommands = ({ call, channel }: Calls) => ({
  cloudList: () => call<T.CloudFolder[]>("cloud_list"),
  cloudEvict: (paths: string[]) => call<T.EvictRow[]>("cloud_evict", { paths }),
  drivesList: () => call<T.Drive[]>("drives_list"),
  driveEject: (mount: string) => call<null>("drive_eject", { mount }),
  maintenanceList: () => call<T.MaintenanceTask[]>("maintenance_list"),
  maintenanceRun: (ids: T.MaintenanceId[], onMessage?: MessageHandler<T.MaintenanceId>) =>
    call<T.MaintenanceResult[]>("maintenance_run", { ids, onEvent: channel(onMessage) }),
  systemDataExplain: () => call<T.SystemDataExplained>("system_data_explain"),
  tmSnapshots: () => call<T.TmSnapshot[]>("tm_snapshots"),
  tmDelete: (names: string[]) => call<T.TmDeleted>("tm_delete", { names }),
  /** `onLost`: a sample was lost on the way and the channel gave up; no sample follows. */
  activityStart: (onMessage: MessageHandler<T.ActivitySample>, onLost?: () => void) =>
    call<null>("activity_start", { onEvent: channel(onMessage, onLost) }),
  activityStop: () => call<null>("activity_stop"),
  activityNow: (processes = false) => call<T.ActivitySample>("activity_now", { processes }),
  // `started`, the sampled row's, ties the quit to that very process: one that ended is not replaced by its pid.
  appQuit: (pid: number, started?: number) => call<boolean>("app_quit", started === undefined ? { pid } : { pid, started }),
  appQuitBundle: (bundleId: string) => call<boolean>("app_quit_bundle", { bundleId }),
});
