// The watcher's commands.
import type * as T from "../types";
import type { Calls } from "./calls";

export const WATCH_COMMANDS = ["watch_status", "watch_dismiss"] as const;

export const watchCommands = ({ call }: Calls) => ({
  watchStatus: () => call<T.WatchState>("watch_status"),
  watchDismiss: (what: T.DismissWhat) => call<T.WatchState>("watch_dismiss", { what }),
});
