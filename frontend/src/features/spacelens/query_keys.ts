// Keys of the map's cached answers: the command, the scan's id and the arguments.
import type { QueryClient } from '@tanstack/react-query';

export const LENS_COMMANDS = new Set([
  'view_slice', 'children', 'node_details', 'top_items', 'path_of', 'size_histogram', 'age_summary', 'ancestors', 'find_ids',
]);

export const lensKey = (command: string, scanId: number, args: unknown) => [command, scanId, args] as const;

/** Drops the cached answers of every scan but `scanId`. */
export function dropSuperseded(queries: QueryClient, scanId: number | null): void {
  queries.removeQueries({
    predicate: (q) => {
      const [command, id] = q.queryKey as [unknown, unknown];
      return typeof command === 'string' && LENS_COMMANDS.has(command) && typeof id === 'number' && id !== scanId;
    },
  });
}

