// The protection check of a staging, asked in a few calls at once when the list is long: Chromium sends and reads
// four bodies of 2,500 paths side by side in about two thirds of the time one body of 10,000 takes.
import type { Verdict } from '../../ipc';

/** A list is split only into parts of at least this many paths (each call also lists the running apps). */
export const CHECK_PART_MIN = 2_500;
/** At most this many calls at once: the host's connections are few, and the frame poll holds one. */
export const CHECK_PARTS_MAX = 4;

/** The [start, end) ranges of the calls for `count` paths, in order, of sizes that differ by one at most. */
export function checkParts(count: number): [number, number][] {
  const parts = Math.max(1, Math.min(CHECK_PARTS_MAX, Math.floor(count / CHECK_PART_MIN)));
  const ranges: [number, number][] = [];
  for (let i = 0; i < parts; i++) ranges.push([Math.floor((count * i) / parts), Math.floor((count * (i + 1)) / parts)]);
  return ranges;
}

/**
 * Every path's verdict, by path, or null when any call failed: the check as a whole is then unconfirmed, as it
 * is when one call for the whole list fails. A path the answers do not name has no entry.
 */
export async function checkPaths(
  check: (paths: string[]) => Promise<Verdict[]>,
  paths: readonly string[],
): Promise<Map<string, Verdict> | null> {
  const answers = await Promise.all(checkParts(paths.length).map(([start, end]) =>
    check(paths.slice(start, end)).catch(() => null)));
  if (answers.some((verdicts) => verdicts === null)) return null;
  const byPath = new Map<string, Verdict>();
  for (const verdicts of answers) for (const v of verdicts!) byPath.set(v.path, v);
  return byPath;
}
