// The cleanup engine's commands: the protection check, plans, runs, the history and Recovery.
import type { MessageHandler } from "../channel";
import type * as T from "../types";
import { withOptional, type Calls } from "./calls";

export const CLEANUP_COMMANDS = [
  "protect_check", "cleanup_plan", "cleanup_run", "cleanup_cancel", "transactions_list", "transaction_undo",
  "transactions_purge", "recovery_status", "recovery_trim", "recovery_empty",
] as const;

export const cleanupCommands = ({ call, channel }: Calls) => ({
  protectCheck: (paths: string[]) => call<T.Verdict[]>("protect_check", { paths }),
  cleanupPlan: (items: T.PlanItem[], options?: T.PlanOptions) => call<T.TxItem[]>("cleanup_plan", withOptional({ items }, { options })),
  cleanupRun: (
    module: T.CleanupModule | string,
    label: string,
    items: T.PlanItem[],
    onMessage?: MessageHandler<T.CleanupMessage>,
    options?: T.PlanOptions,
  ) => call<T.Transaction>("cleanup_run", withOptional({ module, label, items }, { options, onEvent: channel(onMessage) })),
  cleanupCancel: () => call<null>("cleanup_cancel"),
  // With `itemsShown` the light list: each record's first items and counts over all of them.
  transactionsList: (limit?: number, itemsShown?: number) =>
    call<T.ListedTransaction[]>("transactions_list", withOptional({}, { limit, itemsShown })),
  transactionUndo: (id: string) => call<T.Transaction>("transaction_undo", { id }),
  transactionsPurge: (ids: string[]) => call<T.Reclaimed>("transactions_purge", { ids }),
  recoveryStatus: () => call<T.RecoveryStatus>("recovery_status"),
  recoveryTrim: (limitBytes: number, keep?: string) => call<T.Reclaimed>("recovery_trim", withOptional({ limitBytes }, { keep })),
  // With no age the native side empties nothing; emptying Recovery for good takes `everything`.
  recoveryEmpty: (olderThanDays?: number, everything?: boolean) =>
    call<T.Reclaimed>("recovery_empty", withOptional({}, { olderThanDays, everything })),
});
