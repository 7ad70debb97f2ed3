// "Age Map": how old the bytes under the root are, month by month, and the large files nobody touched for long.
import { useState } from 'react';
import { Plus } from 'lucide-react';
import { formatAge, formatBytes, formatCountNoun, formatPercent, untouchedText } from '../../format';
import { useScan } from '../../window/page';
import { useSelection, useView } from '../../window/view';
import { cssVars } from '../../ui/css_vars';
import { useStaging } from '../staging/use_staging';
import { useSettings, viewPalette } from '../../settings';
import type { AgeSummary, NodeRow } from '../../ipc';
import { HEAT, MONTHS, MONTH_NAMES, cellRadius, cellSize, cellTextTone, heatLevel, heatRows, levelPercent, printedCells } from './heat';
import { useAgeSummary } from './queries';
import { useAreaSize } from './use_area_size';

export const STALE_SOURCE = 'Age Map › Large and stale' as const;
export const STALE_SHOWN = 200;

const stage = (rows: readonly NodeRow[]) =>
  void useStaging.getState().stage(rows.map((r) => ({ id: r.id, name: r.name, path: r.path, bytes: r.alloc, source: STALE_SOURCE })));

function HeatGrid({ summary }: { summary: AgeSummary }) {
  const monthFilter = useView((s) => s.monthFilter);
  const theme = useSettings((s) => s.resolvedTheme);
  const [box, size] = useAreaSize<HTMLDivElement>();
  const [line, setLine] = useState('');
  const palette = viewPalette();
  const rows = heatRows(summary.months);
  if (rows.length === 0) return <p className="heat__empty">No dates to show.</p>;
  const cell = cellSize(size.measured ? size.width : null);
  const largest = Math.max(0, ...rows.flatMap((r) => r.cells));
  const printed = printedCells(rows);
  const hue = palette.age[3];
  const track = palette.heatEmpty;
  const total = rows.reduce((s, r) => s + r.cells.reduce((a, b) => a + b, 0), 0);
  const count = summary.months.filter((m) => m.bytes > 0).length;
  const swatch = (level: number) => (level === 0 ? track : `color-mix(in srgb, ${hue} ${levelPercent(level)}%, ${track})`);
  const textFor = (level: number) => {
    const dark = cellTextTone(hue, track, levelPercent(level)) === 'dark';
    return dark === (theme === 'paper') ? palette.text.primary : palette.text.inverse;
  };
  return (
    <div className="heat" ref={box} style={cssVars({ '--cell': `${cell}px`, '--gap': `${HEAT.gap}px`, '--radius': `${cellRadius(cell)}px` })}>
      <div className="heat__top">
        <span className="heat__summary">{`${formatBytes(total)} across ${formatCountNoun(count, 'month')}`}</span>
        <span className="heat__legend">
          Less
          {[0, 1, 2, 3, 4].map((l) => <span key={l} className="heat__swatch" style={cssVars({ '--swatch': swatch(l) })} />)}
          More
        </span>
      </div>
      <div className="heat__grid" role="grid" aria-label="Monthly activity">
        <div className="heat__row heat__row--head" role="row">
          <span className="heat__year" />
          {MONTHS.map((m) => <span key={m} className="heat__month" role="columnheader">{m}</span>)}
        </div>
        {rows.map((r) => (
          <div key={r.year} className="heat__row" role="row">
            <span className="heat__year" role="rowheader">{r.year}</span>
            {r.cells.map((bytes, i) => {
              const level = heatLevel(bytes, largest);
              const text = `${MONTH_NAMES[i]} ${r.year}: ${formatBytes(bytes)} last modified`;
              if (level === 0) return <span key={i} className="heat__cell" role="gridcell" aria-label={text} style={cssVars({ '--swatch': track })} />;
              const pressed = monthFilter?.year === r.year && monthFilter.month === i + 1;
              return (
                <button key={i} type="button" role="gridcell" aria-label={text} aria-selected={pressed}
                  className={`heat__cell heat__cell--on${pressed ? ' is-pressed' : ''}`}
                  style={cssVars({ '--swatch': swatch(level), '--cell-text': textFor(level) })}
                  onPointerEnter={() => setLine(text)} onFocus={() => setLine(text)}
                  onClick={() => useView.getState().setMonthFilter(pressed ? null : { year: r.year, month: i + 1 })}>
                  {cell >= HEAT.printMin && printed.has(`${r.year}-${i + 1}`) ? formatBytes(bytes) : ''}
                </button>
              );
            })}
          </div>
        ))}
      </div>
      <div className="heat__line" aria-live="polite">{line}</div>
    </div>
  );
}

export function AgeMap() {
  const rootId = useView((s) => s.rootId);
  const staleMinBytes = useSettings((s) => s.staleMinBytes);
  const staleMinDays = useSettings((s) => s.staleMinDays);
  const scannedAt = useScan((s) => s.summary?.scannedAt);
  const { data } = useAgeSummary({ root: rootId, staleMinBytes, staleMinDays });
  if (!data) return null;
  const palette = viewPalette();
  return (
    <div className="age-map">
      <div className="age-map__left">
        <section className="lens-card">
          <div className="lens-card__head"><span className="lens-card__eyebrow">Age of your bytes</span></div>
          <ul className="age-meters">
            {data.buckets.map((b, i) => (
              <li key={b.label} className="age-meter" style={cssVars({ '--meter': i === 0 ? palette.status.success : palette.age[i],
                '--share': `${Math.min(1, Math.max(0, b.share)) * 100}%` })}>
                <span className="age-meter__label">{b.label}</span>
                <span className="age-meter__track"><span className="age-meter__fill" /></span>
                <span className="age-meter__bytes">{formatBytes(b.bytes)}</span>
                <span className="age-meter__share">{formatPercent(b.share)}</span>
              </li>
            ))}
          </ul>
        </section>
        <section className="lens-card">
          <div className="lens-card__head">
            <span className="lens-card__eyebrow">Monthly activity</span>
            {data.busiestMonth && <span className="lens-card__meta">{`Busiest month: ${formatBytes(data.busiestMonth.bytes)}`}</span>}
          </div>
          <HeatGrid summary={data} />
        </section>
      </div>
      <div className="age-map__right">
        <section className="lens-card">
          <div className="lens-card__head">
            <span className="lens-card__eyebrow">Large and stale</span>
            <span className="lens-card__meta">{`over ${untouchedText(staleMinDays)} old`}</span>
          </div>
          <p className="stale__total">{`${formatBytes(data.staleBytes)} across ${formatCountNoun(data.stale.length, 'item')}`}</p>
          <ul className="stale__list">
            {data.stale.slice(0, STALE_SHOWN).map((row) => (
              <li key={row.id} className="stale__row">
                <button type="button" className="stale__main" onClick={() => useSelection.getState().select(row.id)}>
                  <span className="stale__name">{row.name}</span>
                  <span className="stale__age">{formatAge(row.mtime, scannedAt)}</span>
                  <span className="stale__size">{formatBytes(row.alloc)}</span>
                </button>
                <button type="button" className="icon-button stale__add" aria-label={`Add ${row.name} to cleanup`} onClick={() => stage([row])}>
                  <Plus size={14} aria-hidden="true" />
                </button>
              </li>
            ))}
          </ul>
          {data.stale.length > 0 && (
            <button type="button" className="button button--primary stale__all" onClick={() => stage(data.stale)}>
              {`Stage all ${data.stale.length} for cleanup`}
            </button>
          )}
        </section>
      </div>
    </div>
  );
}
