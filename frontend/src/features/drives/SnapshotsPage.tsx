// Local snapshots: snapper's snapshots of the system disk, deleted with one administrator prompt.
import { useCallback, useEffect, useState } from 'react';
import { RefreshCw } from 'lucide-react';
import { formatAge, formatCountNoun, formatDateTime } from '../../format';
import { client } from '../../ipc';
import type { TmDeleted, TmSnapshot } from '../../ipc/types';
import { showNotice } from '../../window/notices';
import { errorText } from '../../ui/error_text';
import { recordActivity } from '../../window/history';
import { Badge, EmptyState, TriStateCheck } from '../../ui/review/kit';
import { triState } from '../../ui/review/rules';
import { Icon } from '../../ui/icons';
import { ToolPage } from '../../ui/ToolPage';
import { openTools } from '../../window/view';
import { deletionStatus } from './rules';
import '../monitor/system.css';

export function SnapshotsPage() {
  const [snapshots, setSnapshots] = useState<TmSnapshot[] | null>(null);
  const [picked, setPicked] = useState<Set<string>>(new Set());
  const [confirming, setConfirming] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [result, setResult] = useState<TmDeleted | null>(null);
  // Why the list could not be had: where no local snapshots are kept, the one thing this page has to say.
  const [absent, setAbsent] = useState<string | null>(null);
  const read = useCallback(() => {
    setSnapshots(null);
    client.tmSnapshots().then((list) => {
      setAbsent(null);
      setSnapshots(list);
    }, (e) => {
      setAbsent(errorText(e, 'The local snapshots could not be read.'));
      setSnapshots([]);
    });
  }, []);
  useEffect(read, [read]);
  const toggle = (name: string) => {
    const next = new Set(picked);
    if (next.has(name)) next.delete(name);
    else next.add(name);
    setPicked(next);
  };
  const remove = async () => {
    setConfirming(false);
    setDeleting(true);
    try {
      const r = await client.tmDelete([...picked]);
      setResult(r);
      setPicked(new Set());
      if (r.deleted.length > 0)
        recordActivity({ module: 'tools', kind: 'tasksRun', bytes: 0, items: r.deleted.length,
          label: `Deleted ${formatCountNoun(r.deleted.length, 'local snapshot')} — permanent` });
      read();
    } catch (e) {
      showNotice(errorText(e, 'The snapshots could not be deleted'));
    } finally {
      setDeleting(false);
    }
  };
  if (absent)
    return <ToolPage title="Local Snapshots" onBack={openTools}><EmptyState icon="schedule" title={absent} /></ToolPage>;
  const list = snapshots ?? [];
  const when = (s: TmSnapshot) => (s.date === null ? null : formatDateTime(s.date));
  return (
    <ToolPage title="Local Snapshots" onBack={openTools}>
      <header className="page-head">
        <span className="icon-bead icon-bead--large"><Icon name="schedule" size={20} /></span>
        <div className="page-head__text">
          <h2 className="page-head__title">Local snapshots{list.length > 0 && <Badge tone="risk">Deleting is permanent</Badge>}</h2>
          <p className="page-head__body">snapper keeps snapshots of the system's btrfs file system, before and after updates and on
            its timeline, so you can go back. It removes old ones by its own rules and does not report how much space each one holds,
            so Quindle does not guess. Backups on other disks are never touched.</p>
        </div>
        <button type="button" className="button button--small" onClick={read}><RefreshCw size={13} aria-hidden="true" /> Refresh</button>
      </header>
      {result && (
        <div className="status-box" role="status">{deletionStatus(result).map((line) => <div key={line}>{line}</div>)}</div>
      )}
      {snapshots === null ? (
        <p className="page-head__body" role="status">Reading the snapshots…</p>
      ) : list.length === 0 ? (
        <EmptyState icon="check" title="No local snapshots" body="The system disk holds none right now." />
      ) : (
        <>
          <div className="snap-row">
            <TriStateCheck label="Select every snapshot" state={triState(picked.size, list.length)}
              onChange={(on) => setPicked(on ? new Set(list.map((s) => s.name)) : new Set())} />
            <span>{formatCountNoun(list.length, 'snapshot')}</span>
          </div>
          <ul className="snap-list">
            {list.map((s) => (
              <li key={s.name} className="snap-row" onClick={() => toggle(s.name)}>
                <TriStateCheck label={`Select the snapshot from ${when(s) ?? s.name}`} state={picked.has(s.name) ? 'checked' : 'unchecked'}
                  onChange={() => toggle(s.name)} />
                <span>
                  <span>{when(s) ?? 'Date unknown'}</span>
                  <span className="snap-row__name"> {s.name}</span>
                </span>
                <span className="task-row__when">{s.date === null ? '' : formatAge(s.date)}</span>
              </li>
            ))}
          </ul>
        </>
      )}
      <footer className="page-foot">
        <span>{picked.size > 0 ? `${formatCountNoun(picked.size, 'snapshot')} selected. An administrator's password is asked for once.`
          : 'Choose snapshots to delete.'}</span>
        {confirming ? (
          <span>
            Permanent — they cannot be put back.{' '}
            <button type="button" className="button button--small" onClick={() => setConfirming(false)}>Cancel</button>{' '}
            <button type="button" className="button button--small button--danger" onClick={() => void remove()}>
              {`Delete ${formatCountNoun(picked.size, 'snapshot')}`}
            </button>
          </span>
        ) : (
          <button type="button" className="button button--small" disabled={picked.size === 0 || deleting} onClick={() => setConfirming(true)}>
            {deleting ? 'Deleting…' : 'Delete…'}
          </button>
        )}
      </footer>
    </ToolPage>
  );
}
