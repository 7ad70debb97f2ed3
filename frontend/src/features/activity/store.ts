// My Activity's store: the transactions and the Recovery status, read each time the page opens, and the two
// actions that change them (undo of one transaction, emptying Recovery). Receives its client and hooks.
import { create } from 'zustand';
import type { Client, ListedTransaction, RecoveryStatus, Transaction } from '../../ipc';
import { formatBytes } from '../../format';
import { errorText } from '../../ui/error_text';
import { freeChangeText } from '../staging/summary';
import { changedTree } from '../staging/callers';
import { ITEMS_SHOWN } from './rules';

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
}

export function createActivityStore(deps: ActivityDeps) {
  const { client } = deps;
  return create<ActivityState>()((set, get) => ({
    txs: [], loaded: false, recovery: null, undoing: new Set(), emptying: false,

    async load() {
      const [txs] = await Promise.all([
        // The light list: the page shows the first items of a record and counts over all of them.
        client.transactionsList(TX_LIMIT, ITEMS_SHOWN).catch(() => [] as ListedTransaction[]),  // a failed read leaves the list empty
        get().loadRecovery(),
      ]);
      set({ txs, loaded: true });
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
      } finally {
        set({ emptying: false });
      }
    },
  }));
}
