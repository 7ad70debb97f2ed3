// The Settings window's decisions: readouts, list edits and the slider's steps.

export function untouchedText(days: number): string {
  if (days < 365) return `${days} days`;
  const years = Math.round((days / 365) * 10) / 10;
  const text = Number.isInteger(years) ? String(years) : years.toFixed(1);
  return `${text} ${text === '1' ? 'year' : 'years'}`;
}

// Adds a trimmed entry; an empty text or one already listed is refused and stays in the input.
export function addEntry(list: readonly string[], text: string): string[] | null {
  const entry = text.trim();
  if (entry === '' || list.includes(entry)) return null;
  return [...list, entry];
}

export const snap = (value: number, min: number, max: number, step: number): number =>
  Math.min(max, Math.max(min, min + Math.round((value - min) / step) * step));

// At most ten evenly spaced stops the arrow keys move between, ends included.
export function ticks(min: number, max: number, step: number): number[] {
  const steps = Math.round((max - min) / step);
  const count = Math.min(10, steps + 1);
  const out: number[] = [];
  for (let i = 0; i < count; i++) out.push(snap(min + ((max - min) * i) / Math.max(1, count - 1), min, max, step));
  return [...new Set(out)];
}

export function nextTick(value: number, stops: readonly number[], direction: 1 | -1): number {
  if (direction > 0) return stops.find((t) => t > value) ?? stops[stops.length - 1];
  return [...stops].reverse().find((t) => t < value) ?? stops[0];
}

export const APP_VERSION = '2.2.0';
