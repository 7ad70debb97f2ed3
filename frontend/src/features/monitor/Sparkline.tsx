// A line of the last 61 values, right-aligned, scaled to the larger of `max` and the values.
import { sparkScale } from './rows';

export function Sparkline({ values, max, label, filled = true, muted = false, width = 240, height = 48 }:
  { values: readonly number[]; max: number; label?: string; filled?: boolean; muted?: boolean; width?: number; height?: number }) {
  const shown = values.slice(-61);
  const scale = sparkScale(shown, max) || 1;
  const step = width / 60;
  const points = shown.map((v, i) => [width - (shown.length - 1 - i) * step, height - (Math.max(0, v) / scale) * (height - 2) - 1]);
  const line = points.map(([x, y], i) => `${i ? 'L' : 'M'}${x.toFixed(1)},${y.toFixed(1)}`).join(' ');
  const area = points.length ? `${line} L${width},${height} L${points[0][0].toFixed(1)},${height} Z` : '';
  return (
    <svg className={`sparkline${muted ? ' sparkline--muted' : ''}`} viewBox={`0 0 ${width} ${height}`} preserveAspectRatio="none"
      role={label ? 'img' : undefined} aria-label={label} aria-hidden={label ? undefined : true}>
      {filled && area && <path className="sparkline__area" d={area} />}
      {line && <path className="sparkline__line" d={line} />}
    </svg>
  );
}
