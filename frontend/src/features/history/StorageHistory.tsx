// Storage History: the saved snapshots beside the comparison of two of them.
import { useEffect, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { Pin, PinOff, Trash2 } from 'lucide-react';
import { formatAge, formatBytes, formatCount, formatDateTime } from '../../format';
import type { Snapshot, SnapshotDiff } from '../../ipc/types';
import { tildePath } from '../../window/home';
import { useScan } from '../../window/page';
import {
  MAP_HEIGHT, PAIR_TEXT, changeBadge, listRows, mapCells, moreText, pairOf, savedCountText, totalChangeText,
  type Badge,
} from './rows';
import { history } from './use_history';
import './history.css';

function ChangeBadge({ badge }: { badge: Badge }) {
  return (
    <span className={`change-badge change-badge--${badge.tone}`}>
      {badge.arrow && <span aria-hidden="true">{badge.arrow} </span>}
      {badge.text}
    </span>
  );
}

function Meter({ share, tone, label }: { share: number; tone: string; label?: string }) {
  return (
    <svg className={`history-meter history-meter--${tone}`} viewBox="0 0 100 6" preserveAspectRatio="none"
      role={label ? 'img' : undefined} aria-label={label} aria-hidden={label ? undefined : true}>
      <rect className="history-meter__track" width="100" height="6" rx="3" />
      <rect className="history-meter__fill" width={Math.max(1.5, share * 100)} height="6" rx="3" />
    </svg>
  );
}

function SnapshotCard({ snapshot, picked }: { snapshot: Snapshot; picked: boolean }) {
  const ago = formatAge(snapshot.scannedAt);
  return (
    <li className={`snapshot-card glass${picked ? ' is-picked' : ''}`}>
      <button type="button" className="snapshot-card__main" aria-pressed={picked}
        aria-label={`${snapshot.rootName}, scanned ${ago}`} onClick={() => history.getState().pick(snapshot.id)}>
        <span className="snapshot-card__top">
          <span className="snapshot-card__when" title={formatDateTime(snapshot.scannedAt)}>{ago}</span>
          {snapshot.pinned && <span className="snapshot-card__pinned">Pinned</span>}
        </span>
        <span className="snapshot-card__size">{formatBytes(snapshot.totalAlloc)}</span>
        <span className="snapshot-card__path" title={snapshot.rootPath}>{tildePath(snapshot.rootPath)}</span>
        <ChangeBadge badge={changeBadge(snapshot.delta)} />
      </button>
      <span className="snapshot-card__actions">
        <button type="button" className="snapshot-action" title={snapshot.pinned ? 'Unpin' : 'Pin'}
          aria-label={`${snapshot.pinned ? 'Unpin' : 'Pin'} ${snapshot.rootName}, scanned ${ago}`}
          onClick={() => void history.getState().setPinned(snapshot.id, !snapshot.pinned)}>
          {snapshot.pinned ? <PinOff size={15} aria-hidden="true" /> : <Pin size={15} aria-hidden="true" />}
          <span>{snapshot.pinned ? 'Unpin' : 'Pin'}</span>
        </button>
        <button type="button" className="snapshot-action" title="Delete"
          aria-label={`Delete ${snapshot.rootName}, scanned ${ago}`}
          onClick={() => void history.getState().remove(snapshot.id)}>
          <Trash2 size={15} aria-hidden="true" />
          <span>Delete</span>
        </button>
      </span>
    </li>
  );
}

function useWidth<T extends HTMLElement>(): [React.RefObject<T | null>, number] {
  const ref = useRef<T>(null);
  const [width, setWidth] = useState(0);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    setWidth(el.clientWidth);
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(([entry]) => setWidth(Math.floor(entry.contentRect.width)));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  return [ref, width];
}

function MovedMap({ diff }: { diff: SnapshotDiff }) {
  const [ref, width] = useWidth<HTMLDivElement>();
  const cells = mapCells(diff.rows, width);
  return (
    <section className="history-section" aria-labelledby="history-map">
      <h3 id="history-map" className="history-section__title">Where it moved</h3>
      <div ref={ref} className="moved-map">
        <svg width={width} height={MAP_HEIGHT} role="img" aria-label="Where the space moved between these scans">
          {cells.map((cell) => (
            <g key={cell.path} className={`moved-map__cell moved-map__cell--${cell.ownDelta > 0 ? 'grew' : 'shrank'}`}>
              <title>{cell.tooltip}</title>
              <rect x={cell.x} y={cell.y} width={cell.w} height={cell.h} rx="4" />
              {cell.labelled && (
                <text x={cell.x + 7} y={cell.y + 15} className="moved-map__label">
                  {cell.name.length * 6.6 > cell.w - 12 ? `${cell.name.slice(0, Math.max(1, Math.floor((cell.w - 12) / 6.6) - 1))}…` : cell.name}
                </text>
              )}
            </g>
          ))}
        </svg>
      </div>
    </section>
  );
}

function Figure({ label, value, sub }: { label: string; value: string; sub?: string }) {
  return (
    <div className="history-figure">
      <span className="history-figure__label">{label}</span>
      <span className="history-figure__value">{value}</span>
      {sub && <span className="history-figure__sub">{sub}</span>}
    </div>
  );
}

function ComparisonView({ diff }: { diff: SnapshotDiff }) {
  const change = diff.afterTotal - diff.beforeTotal;
  const { rows, more } = listRows(diff);
  const anyMoved = diff.rows.some((r) => r.ownDelta !== 0);
  return (
    <div className="comparison">
      <section className="history-section" aria-labelledby="history-between">
        <h3 id="history-between" className="history-section__title">Between these scans</h3>
        <div className="comparison__head">
          <span className={`comparison__change comparison__change--${change > 0 ? 'grew' : change < 0 ? 'shrank' : 'none'}`}>
            {totalChangeText(change)}
          </span>
          <span className="comparison__totals">{`${formatBytes(diff.beforeTotal)} → ${formatBytes(diff.afterTotal)}`}</span>
        </div>
        <div className="comparison__figures">
          <Figure label="Grew" value={formatCount(diff.grew)} sub={`+${formatBytes(diff.grewBytes)}`} />
          <Figure label="Shrank" value={formatCount(diff.shrank)} sub={`−${formatBytes(diff.shrankBytes)}`} />
          <Figure label="New" value={formatCount(diff.added)} />
          <Figure label="Removed" value={formatCount(diff.removed)} />
        </div>
      </section>
      {anyMoved && <MovedMap diff={diff} />}
      <section className="history-section" aria-label="Changed folders">
        {rows.length === 0 ? (
          <p className="history-empty">Nothing changed between these two scans.</p>
        ) : (
          <>
            <div className="change-list__head" aria-hidden="true">
              <span>Folder</span>
              <span>Change</span>
            </div>
            <ul className="change-list">
              {rows.map((row) => {
                const badge = changeBadge(row.delta);
                return (
                  <li key={row.path} className="change-row">
                    <span className="change-row__names">
                      <span className="change-row__name">{row.name}</span>
                      <span className="change-row__path" title={row.path}>{tildePath(row.path)}</span>
                    </span>
                    <Meter share={row.share} tone={badge.tone} />
                    <ChangeBadge badge={badge} />
                  </li>
                );
              })}
            </ul>
            {more > 0 && <p className="history-more">{moreText(more)}</p>}
          </>
        )}
      </section>
    </div>
  );
}

function ComparisonArea({ snapshots, picked }: { snapshots: Snapshot[]; picked: number[] }) {
  const pair = pairOf(snapshots, picked);
  const comparison = useStore(history, (s) => s.comparison);
  const before = pair.kind === 'pair' ? pair.before.id : null;
  const after = pair.kind === 'pair' ? pair.after.id : null;
  useEffect(() => {
    if (before !== null && after !== null) void history.getState().compare(before, after);
  }, [before, after]);
  if (pair.kind !== 'pair') return <p className="history-hint">{PAIR_TEXT[pair.kind]}</p>;
  const current = comparison && comparison.key === `${before}>${after}` ? comparison : null;
  if (!current || current.state === 'reading') return <p className="history-hint" role="status">Comparing…</p>;
  if (current.state === 'failed') return <p className="history-hint history-hint--failed" role="alert">{current.message}</p>;
  return <ComparisonView diff={current.diff} />;
}

export function StorageHistory() {
  const snapshots = useStore(history, (s) => s.snapshots);
  const loaded = useStore(history, (s) => s.loaded);
  const picked = useStore(history, (s) => s.picked);
  const saving = useStore(history, (s) => s.saving);
  const ready = useScan((s) => s.status) === 'ready';
  useEffect(() => {
    void history.getState().load();
  }, []);
  return (
    <div className="storage-history">
      <header className="storage-history__head">
        <div>
          <h2 className="storage-history__title">Snapshots</h2>
          <p className="storage-history__count">{loaded ? savedCountText(snapshots.length) : ' '}</p>
        </div>
        <span title={ready ? undefined : 'Scan something first.'}>
          <button type="button" className="button button--primary" disabled={!ready || saving}
            onClick={() => void history.getState().save()}>
            Save snapshot
          </button>
        </span>
      </header>
      <div className="storage-history__body">
        <div className="snapshot-column">
          {!loaded ? (
            <p className="history-hint" role="status">Reading the snapshot store…</p>
          ) : snapshots.length === 0 ? (
            <div className="history-empty-list">
              <p className="history-empty-list__title">No snapshots yet.</p>
              <p className="history-empty-list__body">Quindle saves one after every scan. Save one now to start a history.</p>
            </div>
          ) : (
            <ul className="snapshot-list" aria-label="Saved snapshots">
              {snapshots.map((s) => <SnapshotCard key={s.id} snapshot={s} picked={picked.includes(s.id)} />)}
            </ul>
          )}
        </div>
        <div className="comparison-area glass">
          <ComparisonArea snapshots={snapshots} picked={picked} />
        </div>
      </div>
    </div>
  );
}
