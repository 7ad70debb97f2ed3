// One function per native command, with the command's argument keys. Screens call these, never `invoke`.
import { parseSlice, type ViewSlice } from "../slice/reader";
import type { MessageHandler } from "./channel";
import type { Transport } from "./transport";
import type * as T from "./types";

const ignore = () => {};

export interface ClientOptions {
  /** The user's Recovery limit in decimal gigabytes (0: no limit), read when a clean held bytes. */
  recoveryLimitGB(): number;
}

export function createClient(transport: Pick<Transport, "invoke" | "invokeBinary" | "createChannel">, settings: ClientOptions) {
  const call = <R>(name: string, args?: Record<string, unknown>) => transport.invoke<R>(name, args);
  const channel = <M>(handler: MessageHandler<M> | undefined) => transport.createChannel<M>(handler ?? ignore);

  return {
    // Scanner and size tree
    scanStart: (target: T.ScanTarget, onMessage: MessageHandler<T.ScanMessage>, options: T.ScanOptions) =>
      call<number>("scan_start", { target, options, onEvent: channel(onMessage) }),
    scanCancel: () => call<null>("scan_cancel"),
    treeSummary: () => call<T.TreeSummary>("tree_summary"),
    lastScan: () => call<T.LastScan | null>("last_scan"),
    saveFindings: (rootPath: string, findings: unknown) => call<null>("save_findings", { rootPath, findings }),
    volumesList: () => call<T.VolumeInfo[]>("volumes_list"),

    // Tree queries
    async viewSlice(args: T.ViewSliceArgs): Promise<{ slice: ViewSlice; buffer: ArrayBuffer }> {
      const buffer = await transport.invokeBinary("view_slice", { ...args });
      return { slice: parseSlice(buffer), buffer };
    },
    children: (args: T.ChildrenArgs) => call<T.NodeRow[]>("children", { ...args }),
    nodeDetails: (id: number) => call<T.NodeDetails>("node_details", { id }),
    topItems: (args: T.TopItemsArgs) => call<T.NodeRow[]>("top_items", { ...args }),
    ageSummary: (args: T.AgeSummaryArgs) => call<T.AgeSummary>("age_summary", { ...args }),
    sizeHistogram: (root: number) => call<T.SizeHistogram>("size_histogram", { root }),
    find: (queryText: string, limit?: number) => call<T.NodeRow[]>("find", withOptional({ queryText }, { limit })),
    findIds: (queryText: string) => call<number[]>("find_ids", { queryText }),
    idOfPath: (path: string) => call<number | null>("id_of_path", { path }),
    pathOf: (id: number) => call<string>("path_of", { id }),
    ancestors: (id: number) => call<T.NodeRow[]>("ancestors", { id }),
    smartCare: (largeMediaBytes: number, exclusions: string[]) => call<T.SmartCare>("smart_care", { largeMediaBytes, exclusions }),
    easyWins: (largeMediaBytes: number, exclusions: string[]) => call<T.EasyWinGroup[]>("easy_wins", { largeMediaBytes, exclusions }),

    // Shell and system
    homeDir: () => call<string>("home_dir"),
    fdaStatus: () => call<boolean>("fda_status"),
    fdaOpenSettings: () => call<null>("fda_open_settings"),
    revealInFinder: (id: number) => call<null>("reveal_in_finder", { id }),
    quickLook: (id: number) => call<null>("quick_look", { id }),
    removeUnavailableSimulators: () => call<string>("remove_unavailable_simulators"),
    menuBarSet: (enabled: boolean) => call<null>("menu_bar_set", { enabled }),
    menuBarAction: (action: string) => call<null>("menu_bar_action", { action }),
    loginItemGet: () => call<boolean>("login_item_get"),
    loginItemSet: (enabled: boolean) => call<null>("login_item_set", { enabled }),
    macModel: () => call<string>("mac_model"),
    openSettingsWindow: () => call<null>("open_settings_window"),

    // Cleanup engine and protection
    protectCheck: (paths: string[]) => call<T.Verdict[]>("protect_check", { paths }),
    cleanupPlan: (items: T.PlanItem[], options?: T.PlanOptions) => call<T.TxItem[]>("cleanup_plan", withOptional({ items }, { options })),
    /** Runs a clean; when it held bytes, trims Recovery to the user's limit, never trimming this run. */
    async cleanupRun(
      module: T.CleanupModule | string,
      label: string,
      items: T.PlanItem[],
      onMessage?: MessageHandler<T.CleanupMessage>,
      options?: T.PlanOptions,
    ): Promise<T.Transaction> {
      const tx = await call<T.Transaction>(
        "cleanup_run",
        withOptional({ module, label, items }, { options, onEvent: channel(onMessage) }),
      );
      if (tx.bytesHeld > 0) {
        const limitGB = settings.recoveryLimitGB();
        if (limitGB > 0) {
          try {
            await call<T.Reclaimed>("recovery_trim", { limitBytes: Math.round(limitGB * 1_000_000_000), keep: tx.id });
          } catch {
            // The clean itself succeeded; an untrimmed Recovery is only over its limit until the next clean.
          }
        }
      }
      return tx;
    },
    cleanupCancel: () => call<null>("cleanup_cancel"),
    transactionsList: (limit?: number) => call<T.Transaction[]>("transactions_list", withOptional({}, { limit })),
    transactionUndo: (id: string) => call<T.Transaction>("transaction_undo", { id }),
    transactionsPurge: (ids: string[]) => call<T.Reclaimed>("transactions_purge", { ids }),
    recoveryStatus: () => call<T.RecoveryStatus>("recovery_status"),
    recoveryTrim: (limitBytes: number, keep?: string) => call<T.Reclaimed>("recovery_trim", withOptional({ limitBytes }, { keep })),
    // With no age the native side empties nothing; emptying Recovery for good takes `everything`.
    recoveryEmpty: (olderThanDays?: number, everything?: boolean) =>
      call<T.Reclaimed>("recovery_empty", withOptional({}, { olderThanDays, everything })),

    // Junk
    quickScan: (onMessage?: MessageHandler<T.QuickScanMessage>) => call<T.QuickScanResult>("quick_scan", { onEvent: channel(onMessage) }),
    quickScanCancel: () => call<null>("quick_scan_cancel"),

    // Duplicates and similar images
    dupesStart: (onMessage: MessageHandler<T.DupesMessage>, root: number, options?: T.DupesOptions) =>
      call<T.DupeReport>("dupes_start", withOptional({ root }, { options, onEvent: channel(onMessage) })),
    dupesCancel: () => call<null>("dupes_cancel"),
    similarStart: (onMessage: MessageHandler<T.SimilarMessage>, roots?: string[]) =>
      call<T.SimilarReport>("similar_start", withOptional({}, { roots, onEvent: channel(onMessage) })),
    similarCancel: () => call<null>("similar_cancel"),
    imageThumb: (path: string) => call<string | null>("image_thumb", { path }),

    // Applications
    appsList: () => call<T.AppRecord[]>("apps_list"),
    appFootprint: (app: T.AppRecord) => call<T.AppFootprint>("app_footprint", { app }),
    appIcon: (path: string) => call<string>("app_icon", { path }),
    appIsRunning: (path: string) => call<boolean>("app_is_running", { path }),
    appsOrphans: () => call<T.OrphanApp[]>("apps_orphans"),
    appsUpdates: () => call<T.AppUpdate[]>("apps_updates"),
    appsUpdateInstall: (path: string) => call<T.UpdateInstalled>("apps_update_install", { path }),
    filesLastUsed: (paths: string[]) => call<(number | null)[]>("files_last_used", { paths }),
    appsRemoveSystemLeftovers: (name: string, items: T.SystemLeftoverItem[]) =>
      call<T.Transaction>("apps_remove_system_leftovers", { name, items }),

    // Security and privacy
    securityScanStart: (onMessage: MessageHandler<T.ThreatMessage>, extra: string[] = []) =>
      call<T.ThreatReport>("security_scan_start", { extra, onEvent: channel(onMessage) }),
    securityScanCancel: () => call<null>("security_scan_cancel"),
    securityCheckup: () => call<T.CheckupRow[]>("security_checkup"),
    securityStartup: () => call<T.StartupReport>("security_startup"),
    securityExtensions: () => call<T.BrowserExtension[]>("security_extensions"),
    securityPermissions: () => call<T.Permissions>("security_permissions"),
    appTrust: (path: string) => call<T.Signature>("app_trust", { path }),
    privacyTraces: () => call<T.PrivacyTrace[]>("privacy_traces"),
    permissionReset: (service: string, client: string) => call<null>("permission_reset", { service, client }),
    loginItemRemove: (name: string) => call<null>("login_item_remove", { name }),
    startupUnload: (plist: string) => call<null>("startup_unload", { plist }),

    // Snapshots and history
    snapshotSave: () => call<T.Snapshot>("snapshot_save"),
    snapshotsList: () => call<T.Snapshot[]>("snapshots_list"),
    snapshotDiff: (before: number, after: number) => call<T.SnapshotDiff>("snapshot_diff", { before, after }),
    snapshotPin: (id: number, pinned: boolean) => call<null>("snapshot_pin", { id, pinned }),
    snapshotDelete: (id: number) => call<null>("snapshot_delete", { id }),
    monitorStart: (onMessage: MessageHandler<T.GrowthFrame>, root?: string | null) =>
      call<null>("monitor_start", withOptional({}, { root, onEvent: channel(onMessage) })),
    monitorStop: () => call<null>("monitor_stop"),
    freeSpaceHistory: (volume: string, since: number) => call<T.FreeSpaceReading[]>("free_space_history", { volume, since }),

    // System status and maintenance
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
    activityStart: (onMessage: MessageHandler<T.ActivitySample>) => call<null>("activity_start", { onEvent: channel(onMessage) }),
    activityStop: () => call<null>("activity_stop"),
    activityNow: (processes = false) => call<T.ActivitySample>("activity_now", { processes }),
    appQuit: (pid: number) => call<boolean>("app_quit", { pid }),
    appQuitBundle: (bundleId: string) => call<boolean>("app_quit_bundle", { bundleId }),

    // Coding agents
    agentsScan: (onMessage?: MessageHandler<T.AgentsMessage>) => call<T.AgentsReport>("agents_scan", { onEvent: channel(onMessage) }),
    agentsForgetMissing: () => call<number>("agents_forget_missing"),

    // Watcher
    watchStatus: () => call<T.WatchState>("watch_status"),
    watchDismiss: (what: T.DismissWhat) => call<T.WatchState>("watch_dismiss", { what }),
  };
}

/** Adds the optional keys whose value is given; a left-out key lets the native default apply. */
function withOptional(base: Record<string, unknown>, optional: Record<string, unknown>): Record<string, unknown> {
  const args = { ...base };
  for (const [key, value] of Object.entries(optional)) if (value !== undefined) args[key] = value;
  return args;
}

export type Client = ReturnType<typeof createClient>;

/** Every command name the client calls, in the native table's spelling. */
export const COMMAND_NAMES = [
  "scan_start", "scan_cancel", "tree_summary", "last_scan", "save_findings", "volumes_list",
  "view_slice", "children", "find", "find_ids", "path_of", "id_of_path", "ancestors", "node_details",
  "top_items", "age_summary", "size_histogram", "smart_care", "easy_wins",
  "open_settings_window", "menu_bar_set", "menu_bar_action", "home_dir", "fda_status", "fda_open_settings",
  "reveal_in_finder", "quick_look", "remove_unavailable_simulators", "login_item_get", "login_item_set", "mac_model",
  "protect_check", "cleanup_plan", "cleanup_run", "cleanup_cancel", "transactions_list", "transaction_undo",
  "transactions_purge", "recovery_status", "recovery_trim", "recovery_empty",
  "quick_scan", "quick_scan_cancel",
  "dupes_start", "dupes_cancel", "similar_start", "similar_cancel", "image_thumb",
  "apps_list", "app_footprint", "app_icon", "app_is_running", "files_last_used", "apps_orphans",
  "apps_remove_system_leftovers", "apps_updates", "apps_update_install",
  "security_scan_start", "security_scan_cancel", "security_checkup", "security_startup", "security_extensions",
  "security_permissions", "app_trust", "privacy_traces", "permission_reset", "login_item_remove", "startup_unload",
  "snapshot_save", "snapshots_list", "snapshot_diff", "snapshot_pin", "snapshot_delete", "monitor_start",
  "monitor_stop", "free_space_history",
  "system_data_explain", "tm_snapshots", "tm_delete", "drives_list", "drive_eject", "cloud_list", "cloud_evict",
  "activity_start", "activity_stop", "activity_now", "app_quit", "app_quit_bundle", "maintenance_list", "maintenance_run",
  "agents_scan", "agents_forget_missing",
  "watch_status", "watch_dismiss",
] as const;

export type CommandName = (typeof COMMAND_NAMES)[number];
