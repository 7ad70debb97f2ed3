// A slider's stops: values snapped into the range, at most ten ticks, and the next one either way.
export const snap = (value: number, min: number, max: number, step: number): number =>
  Math.min(max, Math.max(min, min + Math.round((value - min) / step) * step));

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
