// The Rired Iroz hero donut: the startup disk split into the junk found by safety, the rest in use, and free space.
import type { Safety, VolumeInfo } from '../../ipc';
import type { ChartNode } from '../../ui/charts/data';
import { divideDisk, keptAndFree } from '../../window/disk';

export type JunkBySafety = Record<Safety, number>;

export function junkBySafety(groups: readonly { items: readonly { bytes: number; safety: Safety }[] }[]): JunkBySafety {
  const sums: JunkBySafety = { safe: 0, review: 0, protected: 0 };
  for (const g of groups) for (const i of g.items) sums[i.safety] += Math.max(0, i.bytes);
  return sums;
}

export const anyJunk = (junk: JunkBySafety): boolean => junk.safe + junk.review + junk.protected > 0;

// Slices in drawing order; empty ones are dropped. The junk is part of the used bytes, so "Everything else" is the
// rest; with the blocks kept for the system and the free space the slices add up to the whole disk.
export function diskSlices(volume: Pick<VolumeInfo, 'total' | 'used' | 'free'>, junk: JunkBySafety): ChartNode[] {
  const disk = divideDisk(volume);
  const found = Math.min(disk.used, junk.safe + junk.review + junk.protected);
  const slices: ChartNode[] = [
    { name: 'Safe to clean', value: junk.safe, tone: 'good', hint: 'Rebuilds on its own' },
    { name: 'Review', value: junk.review, tone: 'warn', hint: 'Yours to decide' },
    { name: 'Protected', value: junk.protected, tone: 'muted', hint: 'Shown, never removed' },
    { name: 'Everything else', value: Math.max(0, disk.used - found), hint: 'Apps, files, the system' },
    ...keptAndFree(disk),
  ];
  return slices.filter((s) => (s.value ?? 0) > 0);
}
