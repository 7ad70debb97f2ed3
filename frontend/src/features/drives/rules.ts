// Texts of the drives and snapshots pages, from the native answers.
import { formatBytes, formatCountNoun } from '../../format';
import type { Drive, PlanItem, TmDeleted, Transaction } from '../../ipc/types';
import { planItem } from '../staging/plan_item';

/** What emptying a drive's Trash sends: every entry listed, each with the identity it was listed with. */
export const trashPlan = (drive: Pick<Drive, 'trashItems'>): PlanItem[] => drive.trashItems.map((t) => planItem(t, 'Trash'));

export function trashOutcome(tx: Transaction, drive: string): { text: string; success: boolean } {
  const failed = tx.items.filter((i) => i.outcome === 'failed').length;
  const text = `${formatBytes(tx.bytesRemoved)} removed from ${drive}, measured on the drive.` +
    (failed > 0 ? ` ${formatCountNoun(failed, 'item')} could not be removed.` : '');
  return { text, success: failed === 0 };
}

// The status box after a deletion: the first line, and the free-space line when some were deleted.
export function deletionStatus(r: Pick<TmDeleted, 'deleted' | 'failed' | 'message' | 'freeBefore' | 'freeAfter'>): string[] {
  let first = r.deleted.length > 0
    ? `${formatCountNoun(r.deleted.length, 'snapshot')} deleted, confirmed by listing them again.`
    : 'Nothing was deleted.';
  if (r.failed.length > 0) first += ` ${formatCountNoun(r.failed.length, 'snapshot')} ${r.failed.length === 1 ? 'is' : 'are'} still there.`;
  if (r.message) first += ` ${r.message}`;
  const lines = [first];
  if (r.deleted.length > 0)
    lines.push(`Free space on the startup disk read ${formatBytes(r.freeBefore)} before and ${formatBytes(r.freeAfter)} after. ` +
      'APFS releases snapshot space in the background, so it can keep rising for a minute.');
  return lines;
}
