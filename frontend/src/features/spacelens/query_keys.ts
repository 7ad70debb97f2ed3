// Keys of the map's cached answers: the command, the scan's id, the tree's revision and the arguments.
import type { QueryClient } from '@tanstack/react-query';
import { create } from 'zustand';

export const LENS_COMMANDS = new Set([
  'view_slice', 'children', 'node_details', 'top_items', 'path_of', 'size_histogram', 'age_summary', 'ancestors', 'find_ids',
]);

// The current tree changes without a new scan when a clean removes or holds items, or an undo puts them back:
// every answer asked before that shows the tree as it was, so the revision is part of each key.
interface TreeRevision {
  revision: number;
  /** Raises the revision, or takes the native side's when it is newer. */
  changed(revision?: number): void;
}

export const useTreeRevision = create<TreeRevision>()((set, get) => ({
  revision: 0,
  changed(revision) {
    const current = get().revision;
    set({ revision: revision !== undefined && revision > current ? revision : current + 1 });
  },
}));

export const lensKey = (command: string, scanId: number, revision: number, args: unknown) =>
  [command, scanId, revision, args] as const;

/** Drops the cached answers of every scan but `scanId` and of every revision of it but `revision`. */
export function dropSuperseded(queries: QueryClient, scanId: number | null, revision: number): void {
  queries.removeQueries({
    predicate: (q) => {
      const key = q.queryKey;
      const [command, id, rev] = key as [unknown, unknown, unknown];
      if (typeof command !== 'string' || !LENS_COMMANDS.has(command) || typeof id !== 'number') return false;
      // Keys of other screens share the command names but not the shape: only the scan id is theirs to compare.
      return id !== scanId || (key.length === 4 && rev !== revision);
    },
  });
}
