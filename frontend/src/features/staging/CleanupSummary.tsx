// What a finished clean did, under a done screen's headline: the three figures, the counts, what failed, and
// Undo and Delete from Recovery over the screen's transactions.
import { useState } from 'react';
import { client } from '../../ipc';
import type { Transaction } from '../../ipc';
import { formatBytes, formatCountNoun } from '../../format';
import { useTildePath } from '../../window/home';
import { showNotice } from '../../window/notices';
import { errorText } from '../../ui/error_text';
import { Tooltip } from '../../ui/overlays';
import { useSettings } from '../../settings';
import { freeChangeText, summarizeTransactions, undoNotice } from './summary';
import { changedTree, treeChanged } from './callers';

export { DispositionTag } from '../../ui/review/kit';
export { freeChangeText } from './summary';

export interface CleanupSummaryProps {
  txs: readonly Transaction[];
  onChange?(txs: Transaction[]): void;
}

type Busy = 'undo' | 'purge' | null;

export function CleanupSummary({ txs, onChange }: CleanupSummaryProps) {
  const recoveryDays = useSettings((s) => s.recoveryDays);
  const [busy, setBusy] = useState<Busy>(null);
  const [asking, setAsking] = useState(false);
  const tilde = useTildePath();
  const s = summarizeTransactions(txs);
  const failedItems = txs.flatMap((tx) => tx.items.filter((i) => i.outcome === 'failed'));
  const allRestored = txs.length > 0 && txs.every((tx) => tx.status === 'restored');

  const counts = [
    `Processed ${s.processed}`,
    `Cleaned ${s.removed + s.held}`,
    `Moved to Recovery ${s.held}`,
    `Removed for good ${s.removed}`,
    `Skipped ${s.skipped}`,
    ...(s.notReached > 0 ? [`Not reached ${s.notReached}`] : []),
    `Errors ${s.failed}`,
  ].join(' · ');

  async function undo() {
    setBusy('undo');
    try {
      const updated = await Promise.all(
        txs.map((tx) => (tx.bytesHeld > 0 ? client.transactionUndo(tx.id) : Promise.resolve(tx))),
      );
      if (updated.some(changedTree)) treeChanged();
      showNotice(undoNotice(updated.filter((_, i) => txs[i].bytesHeld > 0)), 'success');
      onChange?.(updated);
    } catch (error) {
      showNotice(errorText(error, 'Undo could not finish.'));
    } finally {
      setBusy(null);
    }
  }

  async function purge() {
    setAsking(false);
    setBusy('purge');
    try {
      const freed = await client.transactionsPurge(txs.map((tx) => tx.id));
      showNotice(
        `${formatBytes(freed.bytes)} deleted from Recovery for good. Free space: ${freeChangeText(freed.freeChange)}.`,
        'success',
      );
      const ids = new Set(txs.map((tx) => tx.id));
      const listed = await client.transactionsList(500);
      onChange?.(listed.filter((tx) => ids.has(tx.id)));
    } catch (error) {
      showNotice(errorText(error, 'Recovery could not be emptied.'));
    } finally {
      setBusy(null);
    }
  }

  return (
    <section className="cleanup-summary glass" aria-label="Cleanup summary">
      <div className="cleanup-summary__figures">
        <Figure label="Removed for good" value={formatBytes(s.bytesRemoved)} hint="Deleted, measured before it went" />
        <Figure
          label="Moved to Recovery"
          value={formatBytes(s.bytesHeld)}
          hint={s.bytesHeld > 0 ? `Not free yet · emptied after ${formatCountNoun(recoveryDays, 'day')}` : 'Nothing held'}
        />
        <Figure
          label="Disk space gained"
          value={s.freeChange === null ? 'Not read' : freeChangeText(s.freeChange)}
          hint="Free space, before and after"
        />
      </div>
      <p className="cleanup-summary__counts">{counts}</p>
      {s.interrupted && (
        <p className="cleanup-summary__note">
          This clean was cut short when Quindle quit, and its record was repaired from the disk.
        </p>
      )}
      {failedItems.length > 0 && (
        <Tooltip
          content={failedItems.map((i) => `${tilde(i.path)} — ${i.error ?? ''}`).join('\n')}
        >
          <p className="cleanup-summary__failed" tabIndex={0}>
            {formatBytes(s.bytesFailed)} could not be removed · {failedItems[0].error ?? ''}
          </p>
        </Tooltip>
      )}
      {allRestored && <p className="cleanup-summary__note">Everything held was put back.</p>}
      {s.bytesHeld > 0 && !asking && (
        <div className="cleanup-summary__actions">
          <button type="button" className="button" disabled={busy !== null} onClick={() => void undo()}>
            {busy === 'undo' ? 'Putting back…' : 'Undo'}
          </button>
          <button type="button" className="button" disabled={busy !== null} onClick={() => setAsking(true)}>
            {busy === 'purge' ? 'Deleting…' : 'Delete from Recovery…'}
          </button>
        </div>
      )}
      {asking && (
        <div className="cleanup-summary__confirm" role="group" aria-label="Delete from Recovery">
          <p>Deletes {formatBytes(s.bytesHeld)} for good. Undo will no longer be possible.</p>
          <button type="button" className="button" onClick={() => setAsking(false)}>Cancel</button>
          <button type="button" className="button button--danger" onClick={() => void purge()}>Delete for good</button>
        </div>
      )}
    </section>
  );
}

// A figure given in words ("no measurable change") is set in body type: the display size is for numbers.
function Figure({ label, value, hint }: { label: string; value: string; hint: string }) {
  const words = !/\d/.test(value);
  return (
    <div className="cleanup-summary__figure">
      <span className="cleanup-summary__label">{label}</span>
      <span className={`cleanup-summary__value${words ? ' is-words' : ''}`}>{value}</span>
      <span className="cleanup-summary__hint">{hint}</span>
    </div>
  );
}
