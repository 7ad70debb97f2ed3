// The applications' commands: the list, footprints, updates and leftovers.
import type * as T from "../types";
import type { Calls } from "./calls";

export const APPS_COMMANDS = [
  "apps_list", "app_footprint", "app_icon", "app_is_running", "files_last_used", "apps_orphans",
  "apps_remove_system_leftovers", "apps_updates", "apps_updates_checked", "apps_update_install", "app_uninstall_plan",
  "app_uninstall",
] as const;

export const appsCommands = ({ call }: Calls) => ({
  appsList: () => call<T.AppRecord[]>("apps_list"),
  appFootprint: (app: T.AppRecord) => call<T.AppFootprint>("app_footprint", { app }),
  appIcon: (path: string) => call<string>("app_icon", { path }),
  appIsRunning: (path: string) => call<boolean>("app_is_running", { path }),
  appsOrphans: () => call<T.OrphanApp[]>("apps_orphans"),
  appsUpdates: () => call<T.AppUpdate[]>("apps_updates"),
  appsUpdatesChecked: () => call<T.UpdatesChecked>("apps_updates_checked"),
  appsUpdateInstall: (path: string) => call<T.UpdateInstalled>("apps_update_install", { path }),
  filesLastUsed: (paths: string[]) => call<(number | null)[]>("files_last_used", { paths }),
  appUninstallPlan: (app: T.AppRecord) => call<T.UninstallPlan>("app_uninstall_plan", { app }),
  appUninstall: (app: T.AppRecord) => call<T.Transaction>("app_uninstall", { app }),
  appsRemoveSystemLeftovers: (name: string, items: T.SystemLeftoverItem[]) =>
    call<T.Transaction>("apps_remove_system_leftovers", { name, items }),
});
