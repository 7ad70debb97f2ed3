// The view store: the main window's tab and the Divuv Uzuv map's shared view fields.
import { create } from 'zustand';
import { resolveTab } from '../ui/modules';

export type ViewId =
  | 'treemap' | 'folders' | 'sunburst' | 'flame' | 'bubbles' | 'mindmap' | 'topsizes' | 'agemap' | 'outline';

export interface ViewRecord {
  id: ViewId;
  label: string;
  icon: string;
  subtitle: string;
}

// In keyboard order: the keys 1 to 9 pick these.
export const VIEWS: readonly ViewRecord[] = [
  { id: 'treemap', label: 'Treemap', icon: 'layout-dashboard', subtitle: 'Area is size. Nesting is folders.' },
  { id: 'folders', label: 'Folders', icon: 'folder', subtitle: 'One level at a time, as cards.' },
  { id: 'sunburst', label: 'Sunburst', icon: 'circle-dot', subtitle: 'Rings go deeper as they go out.' },
  { id: 'flame', label: 'Flame', icon: 'align-start-horizontal', subtitle: 'Each row is one level deeper.' },
  { id: 'bubbles', label: 'Bubbles', icon: 'blend', subtitle: 'Folders as circles, packed inside their parents.' },
  { id: 'mindmap', label: 'Mind Map', icon: 'git-fork', subtitle: 'Your largest folders as a radial map.' },
  { id: 'topsizes', label: 'Top Sizes', icon: 'chart-bar', subtitle: 'Heaviest first. Scroll for the rest.' },
  { id: 'agemap', label: 'Age Map', icon: 'calendar-days', subtitle: 'When your bytes were last touched.' },
  { id: 'outline', label: 'Outline', icon: 'list-tree', subtitle: 'Every folder as an expandable list.' },
];

// A menu's "view-" rest names a view by its id, or by its id with one hyphen ("top-sizes").
export function viewOfMenuName(rest: string): ViewId | null {
  const plain = rest.replace('-', '');
  const hit = VIEWS.find((v) => v.id === rest || v.id === plain);
  return hit ? hit.id : null;
}

export type ColorMode = 'type' | 'folder' | 'age';
export interface MonthCell { year: number; month: number }

export interface ViewState {
  tab: string;
  setTab(id: string): void;

  view: ViewId;
  rootId: number;
  history: number[];
  depth: number;
  colorMode: ColorMode;
  filter: string;
  filterIds: Set<number>;
  hoverId: number | null;
  inspectorOpen: boolean;
  inspectorWidth: number;
  monthFilter: MonthCell | null;

  setView(id: ViewId): void;
  setRoot(id: number): void;
  back(): void;
  setDepth(n: number): void;
  setColorMode(mode: ColorMode): void;
  setHover(id: number | null): void;
  setMonthFilter(cell: MonthCell | null): void;
  toggleInspector(): void;
  setFilter(text: string, ids?: Iterable<number>): void;
  reset(root: number): void;
}

export const clampDepth = (n: number): number => Math.min(10, Math.max(1, Math.round(n)));

export const useView = create<ViewState>()((set, get) => ({
  tab: 'smartcare',
  setTab: (id) => set({ tab: resolveTab(id) }),

  view: 'treemap',
  rootId: 0,
  history: [],
  depth: 7,
  colorMode: 'type',
  filter: '',
  filterIds: new Set(),
  hoverId: null,
  inspectorOpen: false,
  inspectorWidth: 340,
  monthFilter: null,

  setView: (view) => set({ view }),
  setRoot: (id) => {
    const { rootId, history } = get();
    if (id === rootId) return;
    set({ rootId: id, history: [...history, rootId] });
  },
  back: () => {
    const { history } = get();
    if (history.length === 0) return;
    set({ rootId: history[history.length - 1], history: history.slice(0, -1) });
  },
  setDepth: (n) => set({ depth: clampDepth(n) }),
  setColorMode: (colorMode) => set({ colorMode }),
  setHover: (hoverId) => set({ hoverId }),
  setMonthFilter: (monthFilter) => set({ monthFilter }),
  toggleInspector: () => set({ inspectorOpen: !get().inspectorOpen }),
  setFilter: (filter, ids) => set({ filter, filterIds: new Set(ids ?? []) }),
  reset: (root) => set({ rootId: root, history: [], filter: '', filterIds: new Set(), monthFilter: null }),
}));

export const setTab = (id: string): void => useView.getState().setTab(id);
/** Back to My Tools, where every tool page is opened from. */
export const openTools = (): void => setTab('tools');

// The selection of the Divuv Uzuv map; `primary` is what the inspector describes.
export interface SelectionState {
  ids: Set<number>;
  primary: number | null;
  select(id: number): void;
  toggle(id: number): void;
  /** Forgets ids that left the tree; the primary falls to the earliest one left. */
  drop(ids: Iterable<number>): void;
  clear(): void;
}

export const useSelection = create<SelectionState>()((set, get) => ({
  ids: new Set(),
  primary: null,
  select: (id) => set({ ids: new Set([id]), primary: id }),
  toggle: (id) => {
    const ids = new Set(get().ids);
    if (ids.has(id)) ids.delete(id);
    else ids.add(id);
    // A Set iterates in insertion order, so the first left is the earliest added.
    const primary = ids.has(id) ? id : (ids.values().next().value ?? null);
    set({ ids, primary });
  },
  drop: (gone) => {
    const ids = new Set(get().ids);
    for (const id of gone) ids.delete(id);
    const { primary } = get();
    set({ ids, primary: primary !== null && ids.has(primary) ? primary : (ids.values().next().value ?? null) });
  },
  clear: () => set({ ids: new Set(), primary: null }),
}));
