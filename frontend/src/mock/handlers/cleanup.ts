// The mock engine's answers for the cleanup engine: protection check, plans, runs, history and Recovery.
import type * as T from "../../ipc/types";
import type { MockState } from "../state";
import { DAY, nowSeconds, type Handlers } from "../shared";

const OUTCOME_ORDER: readonly T.Outcome[] = ["pending", "removed", "held", "restored", "purged", "failed", "skipped"];

/** A record as the native light list gives it: the first items, then the counts over all of them. */
function lightRecord(tx: T.Transaction, shown: number): T.ListedTransaction {
  const outcomes: Partial<Record<T.Outcome, T.OutcomeTally>> = {};
  for (const o of OUTCOME_ORDER) {
    const of = tx.items.filter((i) => i.outcome === o);
    if (of.length > 0) outcomes[o] = { items: of.length, bytes: of.reduce((s, i) => s + i.bytesDone, 0) };
  }
  return { ...tx, items: tx.items.slice(0, shown), itemCount: tx.items.length, outcomes };
}

export const cleanupAnswers = (state: MockState): Handlers => ({
  protect_check: (a) => ((a.paths as string[]) ?? []).map((p) => state.verdict(p)),
  cleanup_plan: (a) => state.plan((a.items as T.PlanItem[]) ?? [], (a.options as T.PlanOptions) ?? {}),
  cleanup_run: (a) => state.runCleanup(a),
  cleanup_cancel: () => (state.cancelled.add("cleanup"), null),
  transactions_list: (a) => {
    const listed = state.transactions.slice(0, a.limit == null ? 200 : Number(a.limit));
    return a.itemsShown == null ? listed : listed.map((t) => lightRecord(t, Number(a.itemsShown)));
  },
  transaction_undo: (a) => state.undo(String(a.id)),
  transactions_purge: (a) => state.purge(state.transactions.filter((t) => ((a.ids as string[]) ?? []).includes(t.id))),
  recovery_status: () => {
    const txs = state.holding();
    return {
      bytes: txs.reduce((s, t) => s + t.bytesHeld, 0),
      items: txs.reduce((s, t) => s + t.items.filter((i) => i.outcome === "held").length, 0),
      transactions: txs.length,
      oldest: txs.length ? Math.min(...txs.map((t) => t.startedAt)) : null,
    };
  },
  recovery_trim: (a) => {
    const limit = Number(a.limitBytes);
    const oldestFirst = state.holding().filter((t) => t.id !== a.keep).sort((x, y) => x.startedAt - y.startedAt);
    let total = state.holding().reduce((s, t) => s + t.bytesHeld, 0);
    const purge: T.Transaction[] = [];
    for (const tx of oldestFirst) {
      if (total <= limit) break;
      purge.push(tx);
      total -= tx.bytesHeld;
    }
    return state.purge(purge);
  },
  recovery_empty: (a) => {
    if (a.everything === true) return state.purge(state.holding());
    if (a.olderThanDays == null) return state.purge([]);
    const cutoff = nowSeconds() - Number(a.olderThanDays) * DAY;
    return state.purge(state.holding().filter((t) => t.startedAt <= cutoff));
  },
});
