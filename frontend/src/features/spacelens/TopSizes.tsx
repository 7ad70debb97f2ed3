// "Top Sizes": the heaviest items in this folder or anywhere below it, ranked, with the size histogram.
import { useRef, useState } from 'react';
import { formatBytes, formatCount, formatCountNoun, formatPercent } from '../../format';
import { useSelection, useView } from '../../window/view';
import { cssVars } from '../../ui/css_vars';
import { useSettings, viewPalette } from '../../settings';
import type { TopMode } from '../../ipc';
import { categoryName } from './colour';
import { visibleRows } from './hidden';
import { SizeHistogram } from './Histogram';
import { usePathOf, useTopItems } from './queries';
import { useVirtualizer } from './virtual';

const SCOPES: readonly { mode: TopMode; label: string }[] = [
  { mode: 'inFolder', label: 'In this folder' },
  { mode: 'files', label: 'Biggest files anywhere' },
  { mode: 'folders', label: 'Biggest folders anywhere' },
];
export const TOP_ROW_HEIGHT = 40;

export function TopSizes() {
  const rootId = useView((s) => s.rootId);
  const filterIds = useView((s) => s.filterIds);
  const primary = useSelection((s) => s.primary);
  const showHidden = useSettings((s) => s.showHidden);
  const [mode, setMode] = useState<TopMode>('inFolder');
  const { data = [] } = useTopItems({ root: rootId, mode, limit: 500 });
  const { data: rootPath } = usePathOf(rootId);
  const rows = visibleRows(data, showHidden, rootPath ?? null);
  const scroller = useRef<HTMLDivElement>(null);
  const virtual = useVirtualizer({
    count: rows.length, getScrollElement: () => scroller.current, estimateSize: () => TOP_ROW_HEIGHT, overscan: 12,
  });
  const palette = viewPalette();
  const first = rows[0]?.alloc || 1;
  return (
    <div className="top-sizes">
      <div className="top-sizes__head">
        <div className="segmented" role="radiogroup" aria-label="Top sizes scope">
          {SCOPES.map((s) => (
            <button key={s.mode} type="button" role="radio" aria-checked={s.mode === mode}
              className={`segmented__option${s.mode === mode ? ' is-chosen' : ''}`} onClick={() => setMode(s.mode)}>
              {s.label}
            </button>
          ))}
        </div>
        <span className="top-sizes__count">{`${formatCount(rows.length)} shown`}</span>
      </div>
      <SizeHistogram />
      <div className="top-sizes__list" ref={scroller}>
      <div className="top-sizes__rows" style={cssVars({ '--total': `${virtual.getTotalSize()}px` })}>
        {virtual.getVirtualItems().map((item) => {
          const row = rows[item.index];
          return (
            <button key={row.id} type="button"
              className={`top-row${row.id === primary ? ' is-selected' : ''}${filterIds.size > 0 && !filterIds.has(row.id) ? ' is-dimmed' : ''}${item.index < 12 ? ' is-entering' : ''}`}
              style={cssVars({ '--top': `${item.start}px`, '--fill': `${(row.alloc / first) * 100}%`,
                '--bar': palette.viz[categoryName(row.category)], '--delay': `${item.index * 30}ms` })}
              onClick={() => useSelection.getState().select(row.id)}
              onDoubleClick={() => row.hasChildren && useView.getState().setRoot(row.id)}>
              <span className="top-row__rank">{item.index + 1}</span>
              <span className="top-row__bar"><span className="top-row__fill" /><span className="top-row__name">{row.name}</span></span>
              <span className="top-row__files">{row.files > 0 ? formatCountNoun(row.files, 'file') : ''}</span>
              <span className="top-row__share">{formatPercent(row.share)}</span>
              <span className="top-row__size">{formatBytes(row.alloc)}</span>
            </button>
          );
        })}
      </div>
      </div>
    </div>
  );
}
