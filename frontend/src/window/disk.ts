// How a volume's bytes divide: what is in use, what the file system keeps for the administrator (root's reserve,
// which no user can write to and no cleaner can give back), and what the user can still write. The three always
// add up to the total, so every bar, donut and sentence about one disk tells the same story.
import type { VolumeInfo } from '../ipc';
import type { ChartNode } from '../ui/charts/data';
import { formatBytes } from '../format';

export interface DiskDivision {
  total: number;
  used: number;
  kept: number;
  free: number;
}

const bytes = (n: number): number => (Number.isFinite(n) && n > 0 ? n : 0);

/** The division of a volume: free first (what the user can write), then used, and the rest is kept. */
export function divideDisk(volume: Pick<VolumeInfo, 'total' | 'used' | 'free'>): DiskDivision {
  const total = bytes(volume.total);
  const free = Math.min(bytes(volume.free), total);
  const used = Math.min(bytes(volume.used), total - free);
  return { total, used, kept: total - used - free, free };
}

/** A part's share of the total, 0 for an empty volume. */
export const shareOf = (d: DiskDivision, part: 'used' | 'kept' | 'free'): number => (d.total > 0 ? d[part] / d.total : 0);

/** The free share of the volume: what the user can write, of the whole disk. */
export const freeShare = (volume: Pick<VolumeInfo, 'total' | 'used' | 'free'>): number => shareOf(divideDisk(volume), 'free');

/** "168 GB kept for the system", or none when the file system keeps nothing back. */
export function keptText(d: DiskDivision): string | null {
  return d.kept > 0 ? `${formatBytes(d.kept)} kept for the system` : null;
}

/** "33.7 GB of 271 GB used", and " and 168 GB kept for the system" where the file system keeps a reserve. */
export function usedText(volume: Pick<VolumeInfo, 'total' | 'used' | 'free'>): string {
  const d = divideDisk(volume);
  const kept = keptText(d);
  return `${formatBytes(d.used)} of ${formatBytes(d.total)} used${kept ? ` and ${kept}` : ''}`;
}

/** The slices of a disk donut after whatever the caller splits the used bytes into, in drawing order. */
export function keptAndFree(d: DiskDivision): ChartNode[] {
  return [
    { name: 'Kept for the system', value: d.kept, tone: 'kept', hint: 'Blocks only the administrator can write to' },
    { name: 'Free', value: d.free, tone: 'free' },
  ];
}
