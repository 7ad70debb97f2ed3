// The review kit's decisions: the tri-state rule, the selection summary text and the count-up curve.
import { formatBytes, formatCount } from '../../format';

export type TriState = 'unchecked' | 'checked' | 'mixed';

export function triState(picked: number, total: number): TriState {
  if (picked <= 0 || total <= 0) return 'unchecked';
  return picked >= total ? 'checked' : 'mixed';
}

export function selectionSummaryText(count: number, selectedBytes?: number, totalBytes?: number, noun = 'item'): string {
  if (count === 0) return 'Nothing selected';
  let text = `${formatCount(count)} ${noun}${count === 1 ? '' : 's'}`;
  if (selectedBytes !== undefined) text += ` · ${formatBytes(selectedBytes)}`;
  if (totalBytes !== undefined) text += ` of ${formatBytes(totalBytes)}`;
  return text;
}

export const COUNT_UP_MS = 900;
export const easeOutCubic = (t: number): number => 1 - (1 - Math.min(1, Math.max(0, t))) ** 3;

// The number on screen at `elapsed` ms into a run from `from` to `to`.
export const countUpAt = (from: number, to: number, elapsed: number): number =>
  from + (to - from) * easeOutCubic(elapsed / COUNT_UP_MS);

// The new set after ticking or unticking `keys`; always a fresh set so readers refresh.
export function toggled<K>(selected: ReadonlySet<K>, keys: Iterable<K>, on: boolean): Set<K> {
  const next = new Set(selected);
  for (const key of keys) {
    if (on) next.add(key);
    else next.delete(key);
  }
  return next;
}
