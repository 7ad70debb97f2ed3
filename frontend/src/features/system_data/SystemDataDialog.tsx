// "Explain System Data": the button and the dialog listing what System Data is usually made of, measured now.
import { useEffect, useState } from 'react';
import { Database, Info } from 'lucide-react';
import { formatBytes, formatDateTime } from '../../format';
import { loadHome, useTildePath } from '../../window/home';
import { useScan } from '../../window/page';
import { client, revealPath } from '../../ipc';
import type { SystemDataExplained } from '../../ipc/types';
import { Dialog } from '../../ui/overlays';
import { cssVars } from '../../ui/css_vars';
import { showInFileManager } from '../../ui/file_manager';
import { setTab } from '../../window/view';
import { moduleEntry } from '../../window/entries';
import { barPercent, cleanupSection, createExplainCache, measuredLine, snapshotsLine } from './rules';
import '../monitor/system.css';

const cache = createExplainCache(() => client.systemDataExplain());

function Action({ part, onClose }: { part: SystemDataExplained['parts'][number]; onClose(): void }) {
  const section = cleanupSection(part);
  const toCleanup = () => {
    onClose();
    setTab('cleanup');
    if (section) void moduleEntry('cleanup')?.openSection?.(section);
  };
  if (part.remedy === 'cleanup') return <button type="button" className="button button--small" onClick={toCleanup}>Clean in Cleanup</button>;
  if (part.remedy === 'developer') return <button type="button" className="button button--small" onClick={toCleanup}>Review in Cleanup</button>;
  if (part.remedy === 'review')
    return <button type="button" className="button button--small" onClick={() => void revealPath(part.path)}>{showInFileManager()}</button>;
  return <span className="sysdata-part__what">Managed by the system</span>;
}

export function SystemDataDialog({ open, onClose }: { open: boolean; onClose(): void }) {
  const [answer, setAnswer] = useState<SystemDataExplained | null>(cache.fresh());
  const [failed, setFailed] = useState(false);
  const ask = () => {
    setFailed(false);
    cache.load().then(setAnswer, () => setFailed(true));
  };
  useEffect(() => {
    if (open) ask();
  }, [open]);
  const tilde = useTildePath();
  const fdaGranted = useScan((s) => s.fdaGranted);
  useEffect(loadHome, []);
  const first = answer?.parts[0]?.bytes ?? null;
  return (
    <Dialog open={open} onClose={onClose} width={760} className="sysdata-dialog" data-module="spacelens"
      title={<span className="panel__head"><Database size={18} aria-hidden="true" /> What System Data is made of</span>}
      footer={<button type="button" className="button" onClick={onClose}>Close</button>}>
      <p className="page-head__body">These are the places System Data is usually made of, measured on this computer now. This system
        has no System Data figure of its own to hold them against.</p>
      {failed ? (
        <p role="alert">System Data could not be measured. <button type="button" className="button button--small" onClick={ask}>Try again</button></p>
      ) : !answer ? (
        <p role="status">Measuring each place… this takes a moment.</p>
      ) : (
        <>
          <p className="live-card__line">{measuredLine(answer, fdaGranted)}</p>
          {answer.parts.map((part) => (
            <div key={part.id} className="sysdata-part">
              <div className="sysdata-part__head">
                <span className="sysdata-part__label">{part.label}</span>
                <Action part={part} onClose={onClose} />
                <span className="sysdata-part__bytes">{part.bytes === null ? 'Not readable' : formatBytes(part.bytes)}</span>
              </div>
              <div className="meter" aria-hidden="true"><span style={cssVars({ '--w': `${barPercent(part.bytes, first)}%` })} /></div>
              <span className="sysdata-part__what">{part.what}</span>
              <span className="sysdata-part__path" title={part.path}>{tilde(part.path)}</span>
            </div>
          ))}
          {answer.timeMachine && (
            <>
              <h3 className="panel__title">Local snapshots</h3>
              <p className="sysdata-part__what">{snapshotsLine(answer.snapshots)}</p>
              <div className="chips">
                {answer.snapshots.slice(0, 8).map((s) => <span key={s.name} className="chip">{s.date === null ? s.name : formatDateTime(s.date)}</span>)}
              </div>
            </>
          )}
        </>
      )}
    </Dialog>
  );
}

export function ExplainSystemDataButton({ className = 'button button--small' }: { className?: string }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" className={className} onClick={() => setOpen(true)}>
        <Info size={14} aria-hidden="true" /> Explain System Data
      </button>
      <SystemDataDialog open={open} onClose={() => setOpen(false)} />
    </>
  );
}
