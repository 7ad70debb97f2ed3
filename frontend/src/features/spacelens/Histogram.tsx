// The size histogram above Top Sizes: how the bytes under the root spread over file sizes.
import { useId, useState, type KeyboardEvent, type PointerEvent } from 'react';
import { formatBytes, formatCount, formatCountNoun } from '../../format';
import { useView } from '../../window/view';
import { cssVars } from '../../ui/css_vars';
import { viewPalette, CATEGORY_KEYS } from '../../settings';
import { CHART, binLine, keptBins, labelStride, niceTicks, placePins, positionOf, shortSize } from './histogram';
import { useHistogram } from './queries';
import { useAreaSize } from './use_area_size';

export function SizeHistogram() {
  const rootId = useView((s) => s.rootId);
  const { data } = useHistogram(rootId);
  const [box, size] = useAreaSize<HTMLDivElement>();
  const [active, setActive] = useState<number | null>(null);
  const clip = useId();
  if (!data || data.files === 0) return null;
  const palette = viewPalette();
  const bins = keptBins(data.bins);
  const w = Math.max(size.width, CHART.minWidth);
  const left = CHART.left;
  const plot = w - CHART.right - left;
  const slot = plot / Math.max(1, bins.length);
  const bar = Math.max(CHART.minBar, slot - CHART.gap);
  const baseline = CHART.height - CHART.bottom;
  const pins = placePins([
    { label: `Typical file ${formatBytes(data.medianFile)}`, position: positionOf(bins, data.medianFile) },
    { label: `Half the space ≥ ${formatBytes(data.medianByte)}`, position: positionOf(bins, data.medianByte) },
  ], left, plot);
  const top = CHART.top + (pins.some((p) => p.lifted) ? CHART.lift : 0);
  const largest = Math.max(1, ...bins.map((b) => b.bytes));
  const heightOf = (v: number) => (v / largest) * (baseline - top);
  const stride = labelStride(bins.length, plot);
  const pinColours = [palette.text.secondary, 'var(--mod-accent)'];
  const move = (step: number) => setActive((a) => (a === null ? (step > 0 ? 0 : bins.length - 1)
    : Math.min(bins.length - 1, Math.max(0, a + step))));
  const onKey = (event: KeyboardEvent) => {
    if (event.key === 'ArrowRight') move(1);
    else if (event.key === 'ArrowLeft') move(-1);
    else if (event.key === 'Escape') setActive(null);
    else return;
    event.preventDefault();
  };
  const onPointer = (event: PointerEvent<SVGSVGElement>) => {
    const x = event.clientX - event.currentTarget.getBoundingClientRect().left - left;
    const i = Math.floor(x / slot);
    setActive(i >= 0 && i < bins.length ? i : null);
  };
  return (
    <section className="lens-card histogram">
      <div className="lens-card__head">
        <span className="lens-card__eyebrow">File sizes</span>
        <span className="lens-card__meta">{`${formatCountNoun(data.files, 'file')} · ${formatBytes(data.bytes)}`}</span>
      </div>
      <div ref={box} className="histogram__box">
        <svg width={w} height={CHART.height} role="img" tabIndex={0} className="histogram__chart"
          aria-label={`File sizes under this folder. The typical file is ${formatBytes(data.medianFile)}; half the space is in files of ${formatBytes(data.medianByte)} or more.`}
          onPointerMove={onPointer} onPointerLeave={() => setActive(null)} onBlur={() => setActive(null)} onKeyDown={onKey}>
          {niceTicks(largest).map((t) => {
            const y = baseline - heightOf(t);
            return (
              <g key={t}>
                <line x1={left} x2={left + plot} y1={y} y2={y} className="histogram__tick" />
                <text x={w - 4} y={y + 3} textAnchor="end" className="histogram__axis">{shortSize(t)}</text>
              </g>
            );
          })}
          <line x1={left} x2={left + plot} y1={baseline} y2={baseline} className="histogram__baseline" />
          {bins.map((bin, i) => {
            if (bin.bytes <= 0) return null;
            const h = Math.max(1.5, heightOf(bin.bytes));
            const x = left + i * slot + (slot - bar) / 2;
            const id = `${clip}-${i}`;
            let y = baseline;
            return (
              <g key={i} className="histogram__bar" opacity={active !== null && active !== i ? 0.3 : 1}
                style={cssVars({ '--delay': `${Math.round((i / Math.max(1, bins.length - 1)) * 300)}ms` })}>
                <clipPath id={id}><rect x={x} y={baseline - h} width={bar} height={h} rx={Math.min(3, 0.3 * bar)} /></clipPath>
                <g clipPath={`url(#${id})`}>
                  {bin.byCategory.map((bytes, c) => {
                    if (bytes <= 0) return null;
                    const part = heightOf(bytes);
                    y -= part;
                    return <rect key={c} x={x} y={y} width={bar} height={part + 0.5} fill={palette.viz[CATEGORY_KEYS[c] ?? 'other']} />;
                  })}
                </g>
              </g>
            );
          })}
          {bins.map((bin, i) => (i % stride === 0 ? (
            <text key={i} x={left + i * slot} y={CHART.height - 6} className="histogram__axis">{shortSize(bin.lo)}</text>
          ) : null))}
          {pins.map((pin, i) => {
            const y = top - CHART.pinHeight - 6 - (pin.lifted ? CHART.lift : 0);
            return (
              <g key={pin.label} className="histogram__pin">
                <line x1={pin.x} x2={pin.x} y1={y + CHART.pinHeight} y2={baseline} stroke={pinColours[i]} className="histogram__pin-line" />
                <rect x={pin.centre - pin.width / 2} y={y} width={pin.width} height={CHART.pinHeight} rx={CHART.pinRadius} fill={pinColours[i]} />
                <text x={pin.centre} y={y + 10.5} textAnchor="middle" className="histogram__pin-text" fill={palette.text.inverse}>{pin.label}</text>
              </g>
            );
          })}
        </svg>
      </div>
      <div className="histogram__line" aria-live="polite">
        {active !== null && bins[active] ? binLine(bins[active], formatBytes, formatCount) : ''}
      </div>
    </section>
  );
}
