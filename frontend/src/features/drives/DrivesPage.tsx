// External Drives: each connected drive with its own Trash and what Recovery holds there; empty, map or eject.
import { useCallback, useEffect, useState } from 'react';
import { RefreshCw } from 'lucide-react';
import { formatBytes, formatCountNoun } from '../../format';
import { client } from '../../ipc';
import type { Drive } from '../../ipc/types';
import { showNotice } from '../../window/notices';
import { errorText } from '../../ui/error_text';
import { Badge, EmptyState } from '../../ui/review/kit';
import { Icon } from '../../ui/icons';
import { cssVars } from '../../ui/css_vars';
import { useScan } from '../../window/page';
import { setTab, openTools } from '../../window/view';
import { ToolPage } from '../../ui/ToolPage';
import { trashOutcome, trashPlan } from './rules';
import { divideDisk, keptText, shareOf } from '../../window/disk';
import '../monitor/system.css';
import { runCleanup } from '../staging/callers';

function DriveCard({ drive, onChanged }: { drive: Drive; onChanged(): void }) {
  const [running, setRunning] = useState<'eject' | 'empty' | null>(null);
  const [confirming, setConfirming] = useState(false);
  const v = drive.volume;
  const disk = divideDisk(v);
  const eject = async () => {
    setRunning('eject');
    try {
      await client.driveEject(v.mountPoint);
      showNotice(`${v.name} is ejected. It is safe to disconnect.`, 'success');
      onChanged();
    } catch (e) {
      showNotice(errorText(e, `${v.name} could not be ejected.`));
    } finally {
      setRunning(null);
    }
  };
  const empty = async () => {
    setConfirming(false);
    setRunning('empty');
    try {
      const tx = await runCleanup(client, 'driveTrash', trashPlan(drive), { subject: v.name });
      const { text, success } = trashOutcome(tx, v.name);
      showNotice(text, success ? 'success' : 'neutral');
      onChanged();
    } catch (e) {
      showNotice(errorText(e, 'The Trash could not be emptied.'));
    } finally {
      setRunning(null);
    }
  };
  return (
    <article className="drive-card" aria-label={v.name}>
      <div className="drive-card__head">
        <span className="icon-bead icon-bead--large"><Icon name="disk" size={20} /></span>
        <div>
          <div className="drive-card__name">{v.name}</div>
          <div className="drive-card__sub">{[`${v.fsType.toUpperCase()}`, `${formatBytes(disk.free)} free of ${formatBytes(disk.total)}`,
            keptText(disk)].filter(Boolean).join(' · ')}</div>
        </div>
        <div className="drive-card__actions">
          <button type="button" className="button button--small" disabled={running !== null}
            onClick={() => {
              setTab('spacelens');
              void useScan.getState().start({ kind: 'folder', path: v.mountPoint }, undefined, { stay: true });
            }}>Map in Divuv Uzuv</button>
          <button type="button" className="button button--small" disabled={running !== null} onClick={() => void eject()}>
            {running === 'eject' ? 'Ejecting…' : 'Eject'}
          </button>
        </div>
      </div>
      <div className="meter meter--disk" aria-hidden="true">
        <span style={cssVars({ '--w': `${100 * shareOf(disk, 'used')}%` })} />
        <span className="meter__kept" style={cssVars({ '--w': `${100 * shareOf(disk, 'kept')}%` })} />
      </div>
      <div className="drive-card__section">
        <strong>This drive’s Trash</strong>
        {drive.trashBytes > 0 && <Badge tone="risk">Emptying is permanent</Badge>}
        <span>{drive.trashItems.length ? formatBytes(drive.trashBytes) : 'Empty'}</span>
        {drive.trashItems.length > 0 && !confirming && (
          <button type="button" className="button button--small" disabled={running !== null} onClick={() => setConfirming(true)}>
            {running === 'empty' ? 'Emptying…' : 'Empty Trash…'}
          </button>
        )}
        {confirming && (
          <>
            <button type="button" className="button button--small" onClick={() => setConfirming(false)}>Cancel</button>
            <button type="button" className="button button--small button--danger" onClick={() => void empty()}>
              {`Empty ${formatCountNoun(drive.trashItems.length, 'item')} for good`}
            </button>
          </>
        )}
      </div>
      <div className="drive-card__section">
        <strong>Held in Recovery on this drive</strong>
        <span>{drive.recoveryBytes > 0 ? formatBytes(drive.recoveryBytes) : 'Nothing'}</span>
        <p>{drive.recoveryBytes > 0
          ? 'Undo in My Activity puts it back while the drive is connected. It goes for good when Recovery empties.'
          : 'Nothing from this drive is waiting for Undo.'}</p>
      </div>
    </article>
  );
}

export function DrivesPage() {
  const [drives, setDrives] = useState<Drive[] | null>(null);
  const read = useCallback(() => {
    setDrives(null);
    client.drivesList().then(setDrives, () => setDrives([]));
  }, []);
  useEffect(read, [read]);
  return (
    <ToolPage title="External Drives" onBack={openTools}>
      <header className="page-head">
        <span className="icon-bead icon-bead--large"><Icon name="disk" size={20} /></span>
        <div className="page-head__text">
          <h2 className="page-head__title">External drives</h2>
          <p className="page-head__body">Each drive keeps its own Trash, apart from the one in your home folder. Anything
            Quindle held from a drive stays on that drive, so Undo for it needs the drive connected.</p>
        </div>
        <button type="button" className="button button--small" onClick={read}><RefreshCw size={13} aria-hidden="true" /> Refresh</button>
      </header>
      {drives === null ? (
        <p className="page-head__body" role="status">Reading the drives…</p>
      ) : drives.length === 0 ? (
        <EmptyState icon="disk" title="No external drives" body="Connect a drive and choose Refresh." />
      ) : (
        <div className="drive-list">{drives.map((d) => <DriveCard key={d.volume.mountPoint} drive={d} onChanged={read} />)}</div>
      )}
    </ToolPage>
  );
}
