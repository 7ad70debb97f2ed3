// Texts and bars of the System Data dialog, from the native answer; the answer is kept for five minutes.
import { formatAge, formatBytes, formatCountNoun } from '../../format';
import type { SystemDataExplained, TmSnapshot } from '../../ipc/types';

export const CACHE_MS = 300_000;

// With access granted, what stays unreadable is closed to the account, and no access setting would open it.
export function measuredLine(d: SystemDataExplained, fdaGranted = false): string {
  const line = `${formatBytes(d.measured)} measured across ${formatCountNoun(d.parts.length, 'place')}`;
  if (d.unreadable === 0) return line;
  return `${line} · ${formatCountNoun(d.unreadable, 'place')} could not be read${fdaGranted ? '' : ' without Full Disk Access'}`;
}

// Percent of the bar: the part's share of the first (largest) part, at least 1.
export function barPercent(bytes: number | null, first: number | null): number {
  const share = first ? (bytes ?? 0) / first : 1;
  return Math.min(100, Math.max(1, share * 100));
}

export function snapshotsLine(snapshots: readonly TmSnapshot[], now = Date.now() / 1000): string {
  if (snapshots.length === 0) return 'None on this disk.';
  const newest = snapshots[0];
  const when = newest.date === null ? 'of unknown date' : formatAge(newest.date, now).toLowerCase();
  return `${formatCountNoun(snapshots.length, 'snapshot')}, the newest ${when}. snapper does not report how much space a snapshot ` +
    'holds, so Quindle does not guess. snapper removes old ones by its own rules, or you can thin them in Performance › Maintenance.';
}

// One answer for five minutes: a second opening within them shows it at once.
export function createExplainCache(ask: () => Promise<SystemDataExplained>, clock: () => number = Date.now) {
  let kept: { at: number; answer: SystemDataExplained } | null = null;
  return {
    fresh: (): SystemDataExplained | null => (kept && clock() - kept.at < CACHE_MS ? kept.answer : null),
    async load(): Promise<SystemDataExplained> {
      const now = clock();
      if (kept && now - kept.at < CACHE_MS) return kept.answer;
      const answer = await ask();
      kept = { at: clock(), answer };
      return answer;
    },
  };
}

// Where a part's Cleanup action leads: the logs or caches group, or the first group of the developer shelf.
export function cleanupSection(part: Pick<SystemDataExplained['parts'][number], 'id' | 'remedy'>): string | null {
  if (part.remedy === 'cleanup') return part.id === 'logs' ? 'logs' : 'caches';
  if (part.remedy === 'developer') return 'developer';
  return null;
}
