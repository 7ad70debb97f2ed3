// Pure rules of a clean as the page shows it: the summary counts over transactions, the free-space change,
// when the sheet asks first, and the sentences after a run, an undo and a purge.
import { formatBytes, formatCountNoun } from '../../format';
import type { Transaction } from '../../ipc';

export interface TxSummary {
  processed: number;
  removed: number;
  held: number;
  restored: number;
  skipped: number;
  notReached: number;
  failed: number;
  bytesRemoved: number;
  bytesHeld: number;
  bytesFailed: number;
  bytesCleaned: number;
  /** Free space after minus before over the volumes read both times; null when none was. */
  freeChange: number | null;
  interrupted: boolean;
}

export function summarizeTransactions(txs: readonly Transaction[]): TxSummary {
  const s: TxSummary = {
    processed: 0, removed: 0, held: 0, restored: 0, skipped: 0, notReached: 0, failed: 0,
    bytesRemoved: 0, bytesHeld: 0, bytesFailed: 0, bytesCleaned: 0, freeChange: null, interrupted: false,
  };
  for (const tx of txs) {
    for (const item of tx.items) {
      s.processed += 1;
      if (item.outcome === 'removed' || item.outcome === 'purged') s.removed += 1;
      else if (item.outcome === 'held') s.held += 1;
      else if (item.outcome === 'restored') s.restored += 1;
      else if (item.outcome === 'skipped') s.skipped += 1;
      else if (item.outcome === 'pending') s.notReached += 1;
      else if (item.outcome === 'failed') s.failed += 1;
    }
    s.bytesRemoved += tx.bytesRemoved;
    s.bytesHeld += tx.bytesHeld;
    s.bytesFailed += tx.bytesFailed;
    for (const after of tx.freeAfter) {
      const before = tx.freeBefore.find((v) => v.mount === after.mount);
      if (before) s.freeChange = (s.freeChange ?? 0) + (after.free - before.free);
    }
    s.interrupted ||= tx.interrupted;
  }
  s.bytesCleaned = s.bytesRemoved + s.bytesHeld;
  return s;
}

export const MINUS = '\u2212';

export function freeChangeText(bytes: number): string {
  if (Math.abs(bytes) < 1_000_000) return 'no measurable change';
  return `${bytes < 0 ? MINUS : '+'}${formatBytes(Math.abs(bytes))}`;
}

export const CONFIRM_BYTES = 1_000_000_000;
export const BIG_BYTES = 20_000_000_000;

export interface StagedLike {
  bytes: number;
  verdict: 'allow' | 'warn';
}

/** Whether "Remove" asks first: deleting for good, any warned item, or a decimal gigabyte or more. */
export function needsConfirmation(items: readonly StagedLike[], deleteImmediately: boolean): boolean {
  if (deleteImmediately) return true;
  if (items.some((i) => i.verdict === 'warn')) return true;
  return items.reduce((sum, i) => sum + i.bytes, 0) >= CONFIRM_BYTES;
}

export const itemsText = (n: number): string => formatCountNoun(n, 'item');

/** The message after a run: what went for good and what was held, or that nothing was removed. */
export function runMessage(tx: Pick<Transaction, 'bytesRemoved' | 'bytesHeld'>): string {
  const parts: string[] = [];
  if (tx.bytesRemoved > 0) parts.push(`${formatBytes(tx.bytesRemoved)} removed for good.`);
  if (tx.bytesHeld > 0) parts.push(`${formatBytes(tx.bytesHeld)} moved to Recovery — Undo is in My Activity.`);
  return parts.length > 0 ? parts.join(' ') : 'Nothing was removed.';
}

/** The success notice of an undo over the updated transactions. */
export function undoNotice(updated: readonly Transaction[]): string {
  let restored = 0;
  let beside = 0;
  for (const tx of updated)
    for (const item of tx.items)
      if (item.outcome === 'restored') {
        restored += 1;
        if (item.error) beside += 1;
      }
  let text = `${itemsText(restored)} put back.`;
  if (beside > 0)
    text += ` ${itemsText(beside)} had its place taken, so it was put back beside it with "(restored)".`;
  return text;
}
