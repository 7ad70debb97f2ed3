// The map's header band, toolbar, hover card and legend.
import { useSyncExternalStore } from 'react';
import { formatBytes, formatCountNoun, formatPercent, middleEllipsis } from '../../format';
import { client, useScan } from '../../window/page';
import { Icon } from '../../ui/icons';
import { keyText } from '../../window/keymap';
import { VIEWS, useView, type ColorMode } from '../../window/view';
import { viewPalette } from '../../settings';
import { cssVars } from '../../ui/css_vars';
import { showInFileManager } from '../../ui/file_manager';
import { folderFigures, legendEntries } from './colour';
import { SLIDER_WIDTH, toolbarDensity } from './density';
import { useAgeSummary, useChildren, useDetails, useHistogram } from './queries';
import { useAreaSize } from './use_area_size';

const subscribeResize = (notify: () => void) => {
  window.addEventListener('resize', notify);
  return () => window.removeEventListener('resize', notify);
};
export const useWindowWidth = (): number => useSyncExternalStore(subscribeResize, () => window.innerWidth, () => 1440);

export const kindIcon = (kind: number): string => (kind === 2 ? 'package' : kind === 0 ? 'file-text' : 'folder');

export function MapHeader() {
  const rootId = useView((s) => s.rootId);
  const { data } = useDetails(rootId);
  if (!data) return <div className="map-header" aria-hidden="true" />;
  const row = data.row;
  return (
    <div className="map-header">
      <div className="map-header__text">
        <h2 className="map-header__title">{row.name}</h2>
        <span className="map-header__meta">
          {`${formatBytes(row.alloc)} · ${formatCountNoun(row.files, 'file')} · ${formatCountNoun(row.dirs, 'folder')}`}
        </span>
      </div>
      <button type="button" className="icon-button" aria-label={showInFileManager()} title={`${showInFileManager()} (${keyText('⌘R')})`}
        onClick={() => void client.revealInFinder(rootId).catch(() => {})}>
        <Icon name="eye" size={16} />
      </button>
    </div>
  );
}

const COLOUR_MODES: readonly { mode: ColorMode; label: string; icon: string }[] = [
  { mode: 'type', label: 'By type', icon: 'shapes' },
  { mode: 'folder', label: 'By folder', icon: 'folder-tree' },
  { mode: 'age', label: 'By age', icon: 'clock' },
];

export function MapToolbar() {
  const view = useView((s) => s.view);
  const colorMode = useView((s) => s.colorMode);
  const depth = useView((s) => s.depth);
  const windowWidth = useWindowWidth();
  const [bar, size] = useAreaSize<HTMLDivElement>();
  const density = toolbarDensity(size.measured ? size.width : null, windowWidth);
  const shown = VIEWS.find((v) => v.id === view);
  return (
    <div ref={bar} className={`map-toolbar map-toolbar--${density}`}>
      <div className="segmented map-toolbar__views" role="radiogroup" aria-label="View">
        {VIEWS.map((v) => (
          <button key={v.id} type="button" role="radio" aria-checked={v.id === view} aria-label={v.label}
            title={`${v.label} — ${v.subtitle}`} className={`segmented__option${v.id === view ? ' is-chosen' : ''}`}
            onClick={() => useView.getState().setView(v.id)}>
            <Icon name={v.icon} size={15} />
            {v.id === view && <span>{v.label}</span>}
          </button>
        ))}
      </div>
      {density === 'full' && shown && <span className="map-toolbar__subtitle">{shown.subtitle}</span>}
      <span className="map-toolbar__spring" />
      <div className="segmented" role="radiogroup" aria-label="Color mode">
        {COLOUR_MODES.map((m) => {
          const labelled = density === 'full' || (density === 'tight' && m.mode === colorMode);
          return (
            <button key={m.mode} type="button" role="radio" aria-checked={m.mode === colorMode} aria-label={m.label}
              className={`segmented__option${m.mode === colorMode ? ' is-chosen' : ''}`}
              onClick={() => useView.getState().setColorMode(m.mode)}>
              <Icon name={m.icon} size={15} />
              {labelled && <span>{m.label}</span>}
            </button>
          );
        })}
      </div>
      <label className="map-toolbar__depth" title={`How many levels the view draws (${keyText('[ ]')})`}>
        <span>Depth</span>
        <input type="range" min={1} max={10} step={1} value={depth} aria-label="Depth" aria-keyshortcuts="[ ]"
          style={cssVars({ '--slider-width': `${SLIDER_WIDTH[density]}px` })}
          onChange={(e) => useView.getState().setDepth(Number(e.target.value))} />
        <span className="map-toolbar__depth-value">{depth}</span>
      </label>
    </div>
  );
}

export function HoverCard() {
  const hoverId = useView((s) => s.hoverId);
  const { data } = useDetails(hoverId);
  if (hoverId === null || !data || data.row.id !== hoverId) return null;
  const row = data.row;
  return (
    <div className="hover-card" aria-hidden="true">
      <Icon name={kindIcon(row.kind)} size={14} />
      <span className="hover-card__name">{middleEllipsis(row.name, 34)}</span>
      <span className="hover-card__size">{formatBytes(row.alloc)}</span>
      <span className="hover-card__share">{formatPercent(row.share)}</span>
      {row.files > 0 && <span className="hover-card__badge">{formatCountNoun(row.files, 'file')}</span>}
    </div>
  );
}

export function Legend() {
  const mode = useView((s) => s.colorMode);
  const rootId = useView((s) => s.rootId);
  const summary = useScan((s) => s.summary);
  const { data: top } = useChildren({ id: rootId, limit: 8 }, mode === 'folder');
  // At a folder below the scan's root, the folder's own kinds and ages.
  const below = summary !== null && rootId !== summary.root;
  const { data: histogram } = useHistogram(rootId, below && mode === 'type');
  const { data: ages } = useAgeSummary({ root: rootId }, below && mode === 'age');
  const figures = below ? folderFigures(histogram, ages) : summary;
  const entries = legendEntries(mode, viewPalette(), figures, top);
  if (entries.length === 0) return null;
  return (
    <ul className="map-legend" aria-label="Legend">
      {entries.map((e, i) => (
        <li key={`${e.label}-${i}`} className="map-legend__entry">
          <span className="map-legend__swatch" style={cssVars({ '--swatch': e.swatch })} />
          <span className="map-legend__label">{e.label}</span>
          {e.bytes !== null && <span className="map-legend__figure">{formatBytes(e.bytes)}</span>}
        </li>
      ))}
    </ul>
  );
}
