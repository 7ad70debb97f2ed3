// "Folders": the root's children as a grid of cards, one level at a time.
import { useRef } from 'react';
import { formatBytes, formatCount, formatCountNoun, middleEllipsis } from '../../format';
import { useScan } from '../../window/page';
import { useSelection, useView } from '../../window/view';
import { cssVars } from '../../ui/css_vars';
import { useSettings, viewPalette } from '../../settings';
import type { NodeRow } from '../../ipc';
import { categoryName, nodeColour } from './colour';
import { visibleRows } from './hidden';
import { useChildren } from './queries';
import { useAreaSize } from './use_area_size';
import { useVirtualizer } from './virtual';
import { columnsFor } from './columns';


function FolderArt() {
  return (
    <svg className="folder-card__art" viewBox="0 0 120 84" aria-hidden="true">
      <path className="folder-card__back" d="M6 10a6 6 0 0 1 6-6h30l8 8h58a6 6 0 0 1 6 6v56a6 6 0 0 1-6 6H12a6 6 0 0 1-6-6z" />
      <rect className="folder-card__sheet folder-card__sheet--1" x="16" y="16" width="88" height="52" rx="3" />
      <rect className="folder-card__sheet folder-card__sheet--2" x="20" y="14" width="80" height="52" rx="3" />
      <g className="folder-card__flap">
        <rect className="folder-card__flap-face" x="6" y="28" width="108" height="52" rx="6" />
        <rect className="folder-card__flap-edge" x="6" y="28" width="108" height="3" rx="1.5" />
      </g>
    </svg>
  );
}

function Card({ row, slot, selected, dimmed }: { row: NodeRow; slot: number; selected: boolean; dimmed: boolean }) {
  const mode = useView((s) => s.colorMode);
  const scannedAt = useScan((s) => s.summary?.scannedAt ?? Date.now() / 1000);
  const palette = viewPalette();
  const colour = nodeColour({ category: row.category, kind: row.kind, mtime: row.mtime, depth: 0, slot, container: row.kind !== 0 },
    mode, palette, scannedAt, true);
  return (
    <button type="button" className={`folder-card${selected ? ' is-selected' : ''}${dimmed ? ' is-dimmed' : ''}`}
      style={cssVars({ '--card': colour, '--ink': palette.text.primary })}
      onClick={() => useSelection.getState().select(row.id)}
      onDoubleClick={() => row.hasChildren && useView.getState().setRoot(row.id)}>
      <span className="folder-card__top"><FolderArt /></span>
      <span className="folder-card__name" title={row.name}>{middleEllipsis(row.name, 26)}</span>
      <span className="folder-card__rule" />
      <span className="folder-card__foot">
        <span className="folder-card__dots">
          {row.topCats.slice(0, 3).map((c, i) => (
            <span key={i} className="folder-card__dot" style={cssVars({ '--dot': palette.viz[categoryName(c)] })} />
          ))}
        </span>
        <span className="folder-card__count">{formatCountNoun(row.files + row.dirs, 'item')}</span>
        <span className="folder-card__size">{formatBytes(row.alloc)}</span>
      </span>
    </button>
  );
}

export function FoldersView() {
  const rootId = useView((s) => s.rootId);
  const filterIds = useView((s) => s.filterIds);
  const primary = useSelection((s) => s.primary);
  const showHidden = useSettings((s) => s.showHidden);
  const { data = [] } = useChildren({ id: rootId, limit: 5000 });
  const rows = visibleRows(data, showHidden);
  const [area, size] = useAreaSize<HTMLDivElement>();
  const scroller = useRef<HTMLDivElement>(null);
  const columns = columnsFor(size.measured ? size.width : 900);
  const lines = Math.ceil(rows.length / columns);
  const virtual = useVirtualizer({
    count: lines, getScrollElement: () => scroller.current, estimateSize: () => 210, overscan: 3,
  });
  return (
    <div className="folders-view" ref={area}>
      <h3 className="view-heading">Folders <span className="badge">{formatCount(rows.length)}</span></h3>
      <div className="folders-view__scroll" ref={scroller}>
        <div className="folders-view__rows" style={cssVars({ '--total': `${virtual.getTotalSize()}px` })}>
          {virtual.getVirtualItems().map((line) => (
            <div key={line.key} className="folders-view__row" data-index={line.index} ref={virtual.measureElement}
              style={cssVars({ '--top': `${line.start}px`, '--columns': columns })}>
              {rows.slice(line.index * columns, line.index * columns + columns).map((row, i) => (
                <Card key={row.id} row={row} slot={line.index * columns + i} selected={row.id === primary}
                  dimmed={filterIds.size > 0 && !filterIds.has(row.id)} />
              ))}
            </div>
          ))}
        </div>
      </div>
    </div>
  );
}
