// The right-hand panel: the primary selection (else the root) in detail, with its actions; several
// selected items as one total that is staged together.
import { formatBytes, formatCount, formatCountNoun, formatDateTime, formatAge, formatPercent, middleEllipsis } from '../../format';
import { tildePath } from '../../window/home';
import { client, useScan } from '../../window/page';
import { Icon } from '../../ui/icons';
import { ByteFigure } from '../../ui/review/kit';
import { showNotice } from '../../window/notices';
import type { StagingSource } from '../staging/store';
import { useStaging } from '../staging/use_staging';
import { useSelection, useView } from '../../window/view';
import { cssVars } from '../../ui/css_vars';
import { useSettings, viewPalette } from '../../settings';
import { Flags } from '../../slice/reader';
import type { NodeDetails, NodeRow } from '../../ipc';
import { categoryName } from './colour';
import { visibleRows } from './hidden';
import { kindIcon } from './Toolbar';
import { useDetails, useDetailsOfSet } from './queries';

export const PROTECTED_TOOLTIP = "Part of the system. Quindle won't remove it.";

async function copyPath(path: string) {
  try {
    await navigator.clipboard.writeText(path);
    showNotice('Path copied.');
  } catch {
    // the clipboard refused; nothing was copied
  }
}

const request = (row: NodeRow, source: StagingSource) => ({ id: row.id, name: row.name, path: row.path, bytes: row.alloc, source });

function Placeholder() {
  return (
    <div className="inspector inspector--waiting" aria-busy="true">
      <div className="skeleton skeleton--tile" />
      <div className="skeleton skeleton--line" />
      <div className="skeleton skeleton--line skeleton--short" />
      <div className="skeleton skeleton--wide" />
      <div className="skeleton skeleton--card" />
      <div className="skeleton skeleton--card" />
    </div>
  );
}

function Line({ label, value, tone, title }: { label: string; value: string; tone?: 'good' | 'warn'; title?: string }) {
  return (
    <div className="inspector__line">
      <span className="inspector__label">{label}</span>
      <span className={`inspector__value${tone ? ` is-${tone}` : ''}`} title={title}>{value}</span>
    </div>
  );
}

function Single({ details }: { details: NodeDetails }) {
  const scannedAt = useScan((s) => s.summary?.scannedAt);
  const showHidden = useSettings((s) => s.showHidden);
  const { row } = details;
  const palette = viewPalette();
  const largest = visibleRows(details.largest, showHidden);
  const isProtected = (row.flags & Flags.ProtectedBlock) !== 0;
  return (
    <div className="inspector">
      <div className="inspector__heading">
        <span className="inspector__tile"><Icon name={kindIcon(row.kind)} size={24} /></span>
        <div className="inspector__names">
          <h3 className="inspector__name" title={row.name}>{middleEllipsis(row.name, 44)}</h3>
          <span className="pill">{details.kindLabel}</span>
          <button type="button" className="inspector__path" title={row.path} onClick={() => void copyPath(row.path)}>
            {tildePath(row.path)}
          </button>
        </div>
      </div>
      <div className="inspector__size">
        <ByteFigure value={row.alloc} />
        <div className="inspector__share">{`${formatPercent(row.share)} of scan`}</div>
      </div>
      <section className="inspector__card">
        <h4 className="inspector__card-title">Details</h4>
        <Line label="Size on disk" value={formatBytes(row.alloc)} />
        <Line label="Logical size" value={formatBytes(details.logical)} />
        {details.compressed > 0 && <Line label="Compressed by" value={formatBytes(details.compressed)} tone="good" />}
        {row.files > 0 && <Line label="Files" value={formatCount(row.files)} />}
        {row.dirs > 0 && <Line label="Folders" value={formatCount(row.dirs)} />}
        <Line label="Of parent" value={formatPercent(details.ofParent)} />
        <Line label="Modified" value={formatAge(row.mtime, scannedAt)} title={formatDateTime(row.mtime)} />
        <Line label="Created" value={formatAge(details.ctime, scannedAt)} title={formatDateTime(details.ctime)} />
        {details.unreadable && <Line label="Unreadable" value="Some items" tone="warn" />}
      </section>
      {details.largest.length > 0 && (
        <section className="inspector__card">
          <h4 className="inspector__card-title">
            Largest items
            <span className="inspector__card-meta">{formatCountNoun(row.files + row.dirs, 'item')}</span>
          </h4>
          <ul className="inspector__largest">
            {largest.map((item) => {
              const colour = palette.viz[categoryName(item.category)];
              const fraction = row.alloc > 0 ? item.alloc / row.alloc : 0;
              return (
                <li key={item.id}>
                  <button type="button" className="inspector__item" style={cssVars({ '--dot': colour, '--meter': `${fraction * 100}%` })}
                    onClick={() => useSelection.getState().select(item.id)}
                    onDoubleClick={() => item.hasChildren && useView.getState().setRoot(item.id)}>
                    <span className="inspector__dot" />
                    <span className="inspector__item-name">{item.name}</span>
                    <span className="inspector__item-size">{formatBytes(item.alloc)}</span>
                    <span className="inspector__meter" />
                  </button>
                </li>
              );
            })}
          </ul>
        </section>
      )}
      <div className="inspector__actions">
        <button type="button" className="inspector__action button button--small" onClick={() => void client.revealInFinder(row.id).catch(() => {})}>
          <Icon name="eye" size={15} /><span>Reveal</span>
        </button>
        <button type="button" className="inspector__action button button--small" onClick={() => void client.quickLook(row.id).catch(() => {})}>
          <Icon name="search" size={15} /><span>Preview</span>
        </button>
        <button type="button" className="inspector__action button button--small" disabled={!row.hasChildren} onClick={() => useView.getState().setRoot(row.id)}>
          <Icon name="folder" size={15} /><span>Focus</span>
        </button>
        <button type="button" className="inspector__action button button--small" onClick={() => void copyPath(row.path)}>
          <Icon name="copy" size={15} /><span>Copy path</span>
        </button>
      </div>
      <button type="button" className="inspector__stage button button--primary" disabled={isProtected}
        title={isProtected ? PROTECTED_TOOLTIP : undefined} onClick={() => void useStaging.getState().stage([request(row, 'Inspector')])}>
        Add to Cleanup
      </button>
    </div>
  );
}

function Multiple({ ids }: { ids: number[] }) {
  const { data } = useDetailsOfSet(ids, true);
  const total = (data ?? []).reduce((sum, d) => sum + d.row.alloc, 0);
  return (
    <div className="inspector">
      <div className="inspector__eyebrow">Selection</div>
      <div className="inspector__size"><ByteFigure value={total} /></div>
      <div className="inspector__share">{formatCountNoun(ids.length, 'item')}</div>
      <button type="button" className="inspector__stage button button--primary"
        onClick={() => data && void useStaging.getState().stage(data.map((d) => request(d.row, 'Selection')))}>
        {`Add ${formatCount(ids.length)} to Cleanup`}
      </button>
    </div>
  );
}

export function Inspector() {
  const ids = useSelection((s) => s.ids);
  const primary = useSelection((s) => s.primary);
  const rootId = useView((s) => s.rootId);
  const ready = useScan((s) => s.status === 'ready');
  const target = primary ?? rootId;
  const { data } = useDetails(target, ready);
  if (ids.size > 1) return <Multiple ids={[...ids]} />;
  if (!data || data.row.id !== target) return <Placeholder />;
  return <Single details={data} />;
}
