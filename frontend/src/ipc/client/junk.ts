// The junk finder's commands.
import type { MessageHandler } from "../channel";
import type * as T from "../types";
import type { Calls } from "./calls";

export const JUNK_COMMANDS = ["quick_scan", "quick_scan_cancel"] as const;

export const junkCommands = ({ call, channel }: Calls) => ({
  quickScan: (onMessage?: MessageHandler<T.QuickScanMessage>) => call<T.QuickScanResult>("quick_scan", { onEvent: channel(onMessage) }),
  quickScanCancel: () => call<null>("quick_scan_cancel"),
});
