// The scanner's and the size tree's commands.
import type { MessageHandler } from "../channel";
import type * as T from "../types";
import type { Calls } from "./calls";
import { UNREACHABLE } from "../exchange";

export const SCAN_COMMANDS = [
  "scan_start", "scan_cancel", "tree_summary", "last_scan", "save_findings", "volumes_list",
] as const;

export const scanCommands = ({ call, channel }: Calls) => ({
  scanStart: (target: T.ScanTarget, onMessage: MessageHandler<T.ScanMessage>, options: T.ScanOptions) =>
    call<number>("scan_start", {
      target, options,
      // The scan's result comes only by its channel: one that lost a message ends the scan as failed.
      onEvent: channel(onMessage, () => onMessage({ event: "failed", data: { code: "engine", message: UNREACHABLE } })),
    }),
  scanCancel: () => call<null>("scan_cancel"),
  treeSummary: () => call<T.TreeSummary>("tree_summary"),
  lastScan: () => call<T.LastScan | null>("last_scan"),
  saveFindings: (rootPath: string, findings: unknown) => call<null>("save_findings", { rootPath, findings }),
  volumesList: () => call<T.VolumeInfo[]>("volumes_list"),
});
