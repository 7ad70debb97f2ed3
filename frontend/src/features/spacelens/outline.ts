// The outline's rows: the root's children, and below each expanded folder whose children have arrived, its own.
import type { NodeRow } from '../../ipc';

export interface FlatRow {
  row: NodeRow;
  depth: number;
}

export function flattenOutline(rootId: number, childrenOf: ReadonlyMap<number, readonly NodeRow[]>, expanded: ReadonlySet<number>,
  keep: (row: NodeRow) => boolean = () => true): FlatRow[] {
  const out: FlatRow[] = [];
  const seen = new Set<number>([rootId]);
  const walk = (id: number, depth: number) => {
    for (const row of childrenOf.get(id) ?? []) {
      if (!keep(row)) continue;
      out.push({ row, depth });
      // A folder met twice (a malformed answer) is not walked again.
      if (expanded.has(row.id) && !seen.has(row.id)) {
        seen.add(row.id);
        walk(row.id, depth + 1);
      }
    }
  };
  walk(rootId, 0);
  return out;
}
