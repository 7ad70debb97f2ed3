// My Activity's store: the transactions and the Recovery status, read each time the page opens, and the two
// actions that change them (undo of one transaction, emptying Recovery). Receives its client and hooks.
import { create } from 'zustand';
import type { Client, ListedTransaction, RecoveryStatus, Transaction } from '../../ipc';
import { formatBytes } from '../../format';
import { errorText } from '../../ui/error_text';
import { freeChangeText } from '../staging/summary';
import { changedTree } from '../staging/callers';
import { HISTORY_ROWS, ITEMS_SHOWN } from './rules';

export const TX_LIMIT = 500;
export const UNDO_FAILED = 'Undo could not finish.';
export const EMPTY_FAILED = 'Recovery could not be emptied.';

export interface ActivityState {
  txs: ListedTransaction[];
  loaded: boolean;
  recovery: RecoveryStatus | null;
  undoing: ReadonlySet<string>;
  emptying: boolean;
  load(): Promise<void>;
  loadRecovery(): Promise<void>;
  undo(tx: Transaction): Promise<void>;
  emptyRecovery(): Promise<void>;
}

export interface ActivityDeps {
  client: Pick<Client, 'transactionsList' | 'transactionUndo' | 'recoveryStatus' | 'recoveryEmpty'>;
  showNotice(message: string, tone?: 'neutral' | 'success'): void;
  /** The tree changed on disk (an undo put files back into it). */
  treeChanged(): void;
  /** An undo ran: matches it put back stand again. */
  undone?(tx: Transaction): void;
  /** Resolves once the page has painted what it holds; the items wait for it (none of them is on the first paint). */
  painted?(): Promise<void>;
}

export function createActivityStore(deps: ActivityDeps) {
  const { client } = deps;
  let reads = 0;  // a later read supersedes an earlier one still on its way
  return create<ActivityState>()((set, get) => ({
    txs: [], loaded: false, recovery: null, undoing: new Set(), emptying: false,

    async load() {
      const reading = ++reads;
      const [txs] = await Promise.all([
        // The tiles need only each record's counts: the items of 500 records are megabytes the first paint never shows.
        client.transactionsList(TX_LIMIT, 0).catch(() => [] as ListedTransaction[]),  // a failed read leaves the list empty
        get().loadRecovery(),
      ]);
      if (reading !== reads) return;
      set({ txs, loaded: true });
      // Then the first items of the records the history can open, which are among the newest.
      await deps.painted?.();
      if (reading !== reads) return;
      const shown = await client.transactionsList(HISTORY_ROWS, ITEMS_SHOWN).catch(() => null);
      if (!shown || reading !== reads) return;
      const items = new Map(shown.map((t) => [t.id, t.items]));
      set({ txs: get().txs.map((t) => (items.has(t.id) ? { ...t, items: items.get(t.id)! } : t)) });
    },

    async loadRecovery() {
      try {
        set({ recovery: await client.recoveryStatus() });
      } catch {
        // the tile keeps what it showed
      }
    },

    async undo(tx) {
      if (get().undoing.has(tx.id)) return;
      set({ undoing: new Set([...get().undoing, tx.id]) });
      try {
        const updated = await client.transactionUndo(tx.id);
        if (changedTree(updated)) deps.treeChanged();
        deps.undone?.(updated);
        deps.showNotice(`${tx.label}: put back.`, 'success');
        await get().load();
      } catch (e) {
        deps.showNotice(errorText(e, UNDO_FAILED));
      } finally {
        const undoing = new Set(get().undoing);
        undoing.delete(tx.id);
        set({ undoing });
      }
    },

    async emptyRecovery() {
      if (get().emptying) return;
      set({ emptying: true });
      try {
        // No age: everything still held goes, which the native side only does when told so explicitly.
        const freed = await client.recoveryEmpty(undefined, true);
        deps.showNotice(`${formatBytes(freed.bytes)} deleted from Recovery for good. Free space: ${freeChangeText(freed.freeChange)}.`,
          'success');
        await get().load();
      } catch (e) {
        deps.showNotice(errorText(e, EMPTY_FAILED));
        // An emptying stopped midway (a full disk) deleted part of what was held: the tiles show what is left.
        await get().load();
      } finally {
        set({ emptying: false });
      }
    },
  }));
}
