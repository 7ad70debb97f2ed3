// Which rows the list views leave out while hidden items are not shown.
interface Named {
  name: string;
  path: string;
}

/** Hidden: a name beginning with "."; below a given root path, also a row inside a dot folder. */
export function isHidden(row: Named, showHidden: boolean, rootPath?: string | null): boolean {
  if (showHidden) return false;
  if (row.name.startsWith('.')) return true;
  if (rootPath && row.path.startsWith(rootPath)) return row.path.slice(rootPath.length).includes('/.');
  return false;
}

export const visibleRows = <T extends Named>(rows: readonly T[], showHidden: boolean, rootPath?: string | null): T[] =>
  showHidden ? [...rows] : rows.filter((r) => !isHidden(r, false, rootPath));
