// "Outline": every folder as an expandable tree grid, the keyboard way through the scan.
import { useRef, useState, type KeyboardEvent } from 'react';
import { ChevronRight } from 'lucide-react';
import { formatAge, formatBytes, formatCount, formatPercent } from '../../format';
import { useScan } from '../../window/page';
import { Icon } from '../../ui/icons';
import { useSelection, useView } from '../../window/view';
import { cssVars } from '../../ui/css_vars';
import { useSettings, viewPalette } from '../../settings';
import type { NodeRow } from '../../ipc';
import { categoryName } from './colour';
import { isHidden } from './hidden';
import { flattenOutline } from './outline';
import { useChildrenOf } from './queries';
import { kindIcon } from './Toolbar';
import { useVirtualizer } from './virtual';

export const OUTLINE_ROW = 32;
export const OUTLINE_LABEL = 'Every folder as an expandable list';

export function Outline() {
  const rootId = useView((s) => s.rootId);
  const primary = useSelection((s) => s.primary);
  const summary = useScan((s) => s.summary);
  const showHidden = useSettings((s) => s.showHidden);
  const [expanded, setExpanded] = useState<Set<number>>(() => new Set([rootId]));
  const ids = [rootId, ...[...expanded].filter((id) => id !== rootId)];
  const answers = useChildrenOf(ids, 2000);
  const childrenOf = new Map<number, NodeRow[]>();
  ids.forEach((id, i) => {
    const data = answers[i]?.data;
    if (data) childrenOf.set(id, data);
  });
  const rows = flattenOutline(rootId, childrenOf, expanded, (row) => !isHidden(row, showHidden));
  const scroller = useRef<HTMLDivElement>(null);
  const virtual = useVirtualizer({ count: rows.length, getScrollElement: () => scroller.current, estimateSize: () => OUTLINE_ROW, overscan: 20 });
  const palette = viewPalette();
  const total = summary?.bytes || 1;

  const toggle = (id: number, open: boolean) => setExpanded((set) => {
    const next = new Set(set);
    if (open) next.add(id);
    else next.delete(id);
    return next;
  });
  const focusRow = (index: number) => {
    if (index < 0 || index >= rows.length) return;
    virtual.scrollToIndex(index);
    requestAnimationFrame(() => scroller.current?.querySelector<HTMLElement>(`[data-row="${index}"]`)?.focus());
  };
  const onKey = (event: KeyboardEvent, index: number, row: NodeRow) => {
    const open = expanded.has(row.id);
    if (event.key === 'ArrowRight' && row.hasChildren && !open) toggle(row.id, true);
    else if (event.key === 'ArrowLeft' && row.hasChildren && open) toggle(row.id, false);
    else if (event.key === 'ArrowDown') focusRow(index + 1);
    else if (event.key === 'ArrowUp') focusRow(index - 1);
    else if (event.key === 'Enter') useSelection.getState().select(row.id);
    else return;
    event.preventDefault();
  };

  return (
    <div className="outline">
      {/* Visual column titles above the scrolling grid: a row outside the grid would be an orphan to assistive
          technology; the figures carry their units. */}
      <div className="outline__head" aria-hidden="true">
        <span>Name</span>
        <span>Size</span>
        <span>Size</span>
        <span>Files</span>
        <span>%</span>
        <span>Modified</span>
      </div>
      <div className="outline__scroll" ref={scroller} role="treegrid" aria-label={OUTLINE_LABEL} aria-rowcount={rows.length}>
        <div className="outline__rows" style={cssVars({ '--total': `${virtual.getTotalSize()}px` })}>
          {virtual.getVirtualItems().map((item) => {
            const { row, depth } = rows[item.index];
            const open = expanded.has(row.id);
            return (
              <div key={`${row.id}-${item.index}`} role="row" tabIndex={0} data-row={item.index} aria-level={depth + 1}
                aria-rowindex={item.index + 1} aria-expanded={row.hasChildren ? open : undefined} aria-selected={row.id === primary}
                className={`outline-row${row.id === primary ? ' is-selected' : ''}`}
                style={cssVars({ '--top': `${item.start}px`, '--indent': `${depth * 16}px`,
                  '--meter': palette.viz[categoryName(row.category)], '--share': `${Math.min(1, row.alloc / total) * 100}%` })}
                onClick={() => useSelection.getState().select(row.id)}
                onDoubleClick={() => row.hasChildren && useView.getState().setRoot(row.id)}
                onKeyDown={(e) => onKey(e, item.index, row)}>
                <span className="outline-row__name" role="gridcell">
                  {row.hasChildren ? (
                    <button type="button" className={`outline-row__chevron${open ? ' is-open' : ''}`} aria-label={open ? 'Collapse' : 'Expand'}
                      tabIndex={-1} onClick={(e) => {
                        e.stopPropagation();
                        toggle(row.id, !open);
                      }} onDoubleClick={(e) => e.stopPropagation()}>
                      <ChevronRight size={13} aria-hidden="true" />
                    </button>
                  ) : <span className="outline-row__spacer" />}
                  <Icon name={kindIcon(row.kind)} size={14} />
                  <span className="outline-row__text">{row.name}</span>
                </span>
                <span role="gridcell"><span className="outline-row__meter" role="meter" aria-valuemin={0} aria-valuemax={1}
                  aria-valuenow={Math.min(1, row.alloc / total)} aria-label={`${row.name}, share of scan`}><span /></span></span>
                <span role="gridcell" className="outline-row__num">{formatBytes(row.alloc)}</span>
                <span role="gridcell" className="outline-row__num">{row.files > 0 ? formatCount(row.files) : ''}</span>
                <span role="gridcell" className="outline-row__num">{formatPercent(row.share)}</span>
                <span role="gridcell" className="outline-row__age">{formatAge(row.mtime, summary?.scannedAt)}</span>
              </div>
            );
          })}
        </div>
      </div>
    </div>
  );
}
