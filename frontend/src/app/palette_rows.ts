// The command palette's rows: the fixed commands in order, the query filter and the folder matches.
import type { AppCommand } from '../window/commands';
import { MODULES, SECTIONS, sectionKey } from '../ui/modules';
import { VIEWS } from '../window/view';

export interface PaletteEntry {
  id: string;
  label: string;
  hint?: string;
  command: AppCommand;
}

export interface PaletteContext {
  recentLabel: string | null;
  scanning: boolean;
  resolvedTheme: string;
  /** The build has an update address: without one no check can ever be made, so none is offered. */
  canUpdate: boolean;
}

export function paletteCommands(ctx: PaletteContext): PaletteEntry[] {
  const rows: PaletteEntry[] = [
    { id: 'scan-mac', label: 'Scan This Computer', hint: '⌘N', command: { type: 'scanMac' } },
    { id: 'scan-home', label: 'Scan Home', command: { type: 'scanHome' } },
    { id: 'scan-folder', label: 'Scan a folder…', hint: '⌘O', command: { type: 'scanFolder' } },
  ];
  if (ctx.recentLabel !== null)
    rows.push({ id: 'rescan', label: `Scan ${ctx.recentLabel} again`, hint: '⌘⇧R', command: { type: 'rescan' } });
  if (ctx.scanning) rows.push({ id: 'cancel-scan', label: 'Stop scanning', command: { type: 'cancelScan' } });
  SECTIONS.forEach((id, index) =>
    rows.push({ id: `tab-${id}`, label: `Go to ${MODULES[id].label}`, hint: sectionKey(index),
      command: { type: 'goTab', tab: id } }));
  rows.push(
    { id: 'theme', label: `Switch to ${ctx.resolvedTheme === 'paper' ? 'Ink' : 'Paper'}`,
      command: { type: 'toggleTheme' } },
    { id: 'inspector', label: 'Toggle inspector', hint: '⌥⌘I', command: { type: 'toggleInspector' } },
    { id: 'activity', label: 'Show activity', command: { type: 'showActivity' } },
    { id: 'settings', label: 'Settings…', hint: '⌘,', command: { type: 'openSettings' } },
    ...(ctx.canUpdate ? [{ id: 'updates', label: 'Check for updates', command: { type: 'checkUpdates' } } as const] : []),
    { id: 'shortcuts', label: 'Keyboard shortcuts', hint: '?', command: { type: 'openShortcuts' } },
    { id: 'color-type', label: 'Color by type', command: { type: 'colorMode', mode: 'type' } },
    { id: 'color-folder', label: 'Color by folder', command: { type: 'colorMode', mode: 'folder' } },
    { id: 'color-age', label: 'Color by age', command: { type: 'colorMode', mode: 'age' } },
  );
  VIEWS.forEach((view, index) =>
    rows.push({ id: `view-${view.id}`, label: `View: ${view.label}`, hint: String(index + 1),
      command: { type: 'setView', view: view.id } }));
  return rows;
}

export const normalizeQuery = (query: string): string => query.trim().toLowerCase();

export function filterCommands(rows: readonly PaletteEntry[], query: string): PaletteEntry[] {
  const q = normalizeQuery(query);
  return q === '' ? [...rows] : rows.filter((row) => row.label.toLowerCase().includes(q));
}

// Folder search runs only for queries of two characters or more, and only over a scan.
export const wantsFolderSearch = (query: string, hasSummary: boolean): boolean =>
  hasSummary && query.trim().length > 1;

interface NamedPath {
  name: string;
  path: string;
}

// Hidden: the name begins with "." or the path below the scan root passes through a dot folder.
export function isHiddenMatch(row: NamedPath, rootPath: string): boolean {
  if (row.name.startsWith('.')) return true;
  const below = row.path.startsWith(rootPath) ? row.path.slice(rootPath.length) : row.path;
  return below.includes('/.');
}

export const visibleMatches = <T extends NamedPath>(rows: readonly T[], rootPath: string, showHidden: boolean): T[] =>
  showHidden ? [...rows] : rows.filter((row) => !isHiddenMatch(row, rootPath));

// Moves the highlight within [0, count), stopping at the ends.
export const stepHighlight = (current: number, step: number, count: number): number =>
  count === 0 ? 0 : Math.min(count - 1, Math.max(0, current + step));
