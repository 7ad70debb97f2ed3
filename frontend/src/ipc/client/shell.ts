// The shell's own commands: the home folder, Full Disk Access, Finder, the menu bar and login item.
import type { Calls } from "./calls";

export const SHELL_COMMANDS = [
  "open_settings_window", "menu_bar_set", "menu_bar_action", "home_dir", "fda_status", "fda_open_settings",
  "reveal_in_finder", "quick_look", "remove_unavailable_simulators", "login_item_get", "login_item_set", "mac_model",
  "logs_folder",
] as const;

export const shellCommands = ({ call }: Calls) => ({
  homeDir: () => call<string>("home_dir"),
  /** Where the logs are, as the user reads it ("~/..."); null when the program has no such folder. */
  logsFolder: () => call<string | null>("logs_folder"),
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
});
