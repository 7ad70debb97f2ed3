// The left panel: the root's children with staging checkboxes, and the scanned volume's fill.
import { memo, useDeferredValue, useEffect, useMemo, useRef } from 'react';
import { ChevronRight } from 'lucide-react';
import { formatBytes, formatCountNoun } from '../../format';
import { client, useScan } from '../../window/page';
import { Icon } from '../../ui/icons';
import { TriStateCheck } from '../../ui/review/kit';
import { useStaging } from '../staging/use_staging';
import { useView } from '../../window/view';
import { divideDisk, shareOf, usedText } from '../../window/disk';
import { cssVars } from '../../ui/css_vars';
import type { NodeRow } from '../../ipc';
import { useChildren, useDetails } from './queries';


function FolderRow({ row, staged }: { row: NodeRow; staged: boolean }) {
  const open = () => {
    if (row.hasChildren) useView.getState().setRoot(row.id);
    else void client.quickLook(row.id).catch(() => {});
  };
  return (
    <li className={`folder-list__row${staged ? ' is-staged' : ''}`}>
      <TriStateCheck state={staged ? 'checked' : 'unchecked'} label={`Select ${row.name}`}
        onChange={(on) => {
          if (on) void useStaging.getState().stage([{ id: row.id, name: row.name, path: row.path, bytes: row.alloc, source: 'Divuv Uzuv' }]);
          else useStaging.getState().unstage(row.path);
        }} />
      <Icon name={row.hasChildren ? 'folder' : 'file-text'} size={15} />
      <button type="button" className="folder-list__name" title={row.path} onClick={open}>{row.name}</button>
      <span className="folder-list__size">{formatBytes(row.alloc)}</span>
      {row.hasChildren ? <ChevronRight size={14} className="folder-list__chevron" aria-hidden="true" />
        : <span className="folder-list__chevron" />}
    </li>
  );
}

const NO_ROWS: NodeRow[] = [];

// Up to 300 rows with their checkboxes and icons: built in a render that gives way to the page, so a new
// folder's list never holds up the map's picture or the pointer.
const FolderRows = memo(function FolderRows({ rows, stagedPaths }: { rows: NodeRow[]; stagedPaths: ReadonlySet<string> }) {
  return <>{rows.map((row) => <FolderRow key={row.id} row={row} staged={stagedPaths.has(row.path)} />)}</>;
});

export function FolderList() {
  const rootId = useView((s) => s.rootId);
  const summary = useScan((s) => s.summary);
  const { data: children = NO_ROWS } = useChildren({ id: rootId, sort: 'size', limit: 300 });
  const rows = useDeferredValue(children, NO_ROWS);
  const { data: details } = useDetails(rootId);
  const staged = useStaging((s) => s.items);
  const stagedPaths = useMemo(() => new Set(staged.map((i) => i.path)), [staged]);
  const list = useRef<HTMLUListElement>(null);
  const shownRoot = useRef(rootId);
  useEffect(() => {
    // A new list starts at its top: setting it anyway would lay the whole screen out within the commit.
    if (shownRoot.current === rootId) return;
    shownRoot.current = rootId;
    if (list.current) list.current.scrollTop = 0;
  }, [rootId]);
  const volume = summary?.volume;
  const disk = volume ? divideDisk(volume) : null;
  return (
    <div className="folder-list">
      <div className="folder-list__head">
        <Icon name={rootId === summary?.root ? 'disk' : 'folder'} size={18} />
        <div className="folder-list__title">
          <div className="folder-list__root">{details?.row.name ?? summary?.rootName ?? ''}</div>
          <div className="folder-list__meta">
            {`${formatBytes(details?.row.alloc ?? summary?.bytes ?? 0)} · ${formatCountNoun(details?.row.files ?? summary?.files ?? 0, 'item')}`}
          </div>
        </div>
      </div>
      <ul ref={list} className="folder-list__rows">
        <FolderRows rows={rows} stagedPaths={stagedPaths} />
      </ul>
      {volume && (
        <div className="folder-list__volume">
          <div className="folder-list__volume-name">{volume.name}</div>
          <div className="folder-list__volume-meta">{usedText(volume)}</div>
          <div className="folder-list__bar" role="presentation">
            <span className="folder-list__fill" style={cssVars({ '--fill': `${shareOf(disk!, 'used') * 100}%` })} />
            <span className="folder-list__kept" style={cssVars({ '--kept': `${shareOf(disk!, 'kept') * 100}%` })} />
          </div>
        </div>
      )}
    </div>
  );
}
