// The hero chart of a module: its own data in one of five chart kinds, or a placeholder while it has none.
import { Fragment, useEffect, useLayoutEffect, useMemo, useRef, useState, type PointerEvent,
  type ReactNode } from 'react';
import { Hand } from 'lucide-react';
import { formatBytes } from '../../format';
import { cssVars } from '../css_vars';
import { chartLabel, ghostFor, isEmptyTree, MODULE_HUES, valueOf, type ChartNode } from './data';
import { fitCentre, type Box, type CentreFit } from './fit';
import { holeRadius, layoutChart, type ChartKind, type Mark } from './geometry';

export interface HeroSpec {
  kind: ChartKind;
  data: ChartNode | null; // null or all zero: the placeholder
  label: string;
  centre?: { value: ReactNode; caption: string } | null;
  /** The centre tells of something else than the data (Protection's malware count), so a placeholder keeps it. */
  centreOnGhost?: boolean;
  format?: (n: number) => string;
  thickness?: number;
}

export type HeroSource = (size: number) => HeroSpec;

// The mark over a finished module's chart: a check when all is well, a raised hand when something needs the user.
export type HeroGlyph = 'check' | 'hand';

const KIND_OF: Readonly<Record<string, ChartKind>> = {
  smartcare: 'donut', cleanup: 'sunburst', clutter: 'pack', spacelens: 'treemap', applications: 'treemap',
  performance: 'icicle', protection: 'sunburst', cloud: 'sunburst',
};

const GHOST_LABEL: Readonly<Record<string, string>> = {
  smartcare: 'Disk', cleanup: 'Junk', clutter: 'Clutter', spacelens: 'Disk', applications: 'Apps',
  performance: 'Memory', protection: 'Privacy', cloud: 'Cloud',
};

const sources = new Map<string, HeroSource>();

// A module's screens register the hook that gives their chart; it is called on every render of the chart.
export function registerHeroSource(module: string, source: HeroSource): void {
  sources.set(module, source);
}

export const ghostSpec = (module: string): HeroSpec => ({
  kind: KIND_OF[module] ?? 'sunburst', data: null, label: GHOST_LABEL[module] ?? 'Chart',
});


export interface HeroChartProps {
  module: string;
  size?: number;
  busy?: boolean;
  glyph?: HeroGlyph;
}

const CAPTION_FROM = 180;

const fallbackSource: HeroSource = () => ({ kind: 'sunburst', data: null, label: 'Chart' });

export function HeroChart({ module, size = 360, busy, glyph }: HeroChartProps) {
  const source = sources.get(module) ?? ((sz: number) => (KIND_OF[module] ? ghostSpec(module) : fallbackSource(sz)));
  const spec = source(size);
  return <ChartFrame module={module} size={size} spec={spec} busy={busy} glyph={glyph} />;
}

interface Tip {
  x: number;
  y: number;
  mark: Mark;
}

export function ChartFrame({ module, size, spec, busy, glyph }:
  { module: string; size: number; spec: HeroSpec; busy?: boolean; glyph?: HeroGlyph }) {
  const ghost = !spec.data || isEmptyTree(spec.data);
  const data = useMemo(() => (ghost ? ghostFor(module) : spec.data!), [ghost, module, spec.data]);
  const hue = MODULE_HUES[module] ?? 276;
  const marks = useMemo(() => layoutChart(spec.kind, data, size, hue, spec.thickness), [spec.kind, data, size, hue,
    spec.thickness]);
  const format = spec.format ?? formatBytes;
  const [tip, setTip] = useState<Tip | null>(null);
  // A donut's few slices are named all, so a small one (the junk of a disk with a reserve) is never left out.
  const label = ghost ? spec.label : chartLabel(spec.label, data, format, spec.kind === 'donut' ? 6 : 4);
  const onMove = (event: PointerEvent<SVGElement>, mark: Mark) => {
    if (ghost) return;
    const box = (event.currentTarget.ownerSVGElement ?? event.currentTarget).getBoundingClientRect();
    setTip({ x: event.clientX - box.left, y: event.clientY - box.top, mark });
  };
  const R = size / 2;
  return (
    // A div, not a figure: a figure may not take the role of an image, and the chart is read as one.
    <div className={`hero-chart hero-chart--${spec.kind}${ghost ? ' is-ghost' : ''}${busy ? ' is-busy' : ''}`} role="img"
      aria-label={label}
      style={cssVars({ '--size': `${size}px` })} onPointerLeave={() => setTip(null)}>
      <svg width={size} height={size} viewBox={`0 0 ${size} ${size}`} aria-hidden="true">
        <g transform={`translate(${R},${R})`}>
          {marks.filter((m) => m.path).map((m) => (
            <path key={m.key} d={m.path} className="hero-chart__mark" fill={ghost ? 'none' : m.fill}
              style={cssVars({ '--delay': `${Math.min(900, m.depth * 90 + m.index * 22)}ms` })}
              onPointerMove={(e) => onMove(e, m)} />
          ))}
        </g>
        {marks.filter((m) => m.rect).map((m) => (
          <g key={m.key} className="hero-chart__mark" onPointerMove={(e) => onMove(e, m)}
            style={cssVars({ '--delay': `${Math.min(900, m.depth * 90 + m.index * 22)}ms` })}>
            <rect x={m.rect!.x} y={m.rect!.y} width={Math.max(0, m.rect!.w)} height={Math.max(0, m.rect!.h)}
              rx={Math.max(0, m.rect!.r)} fill={ghost ? 'none' : m.fill} />
            {!ghost && m.label && (
              <text x={m.label.x} y={m.label.y} className={`hero-chart__label${m.depth === 0 ? ' is-on-dark' : ''}`}>
                <tspan>{m.label.text}</tspan>
                <tspan x={m.label.x} dy="15" className="hero-chart__value">{format(m.value)}</tspan>
              </text>
            )}
          </g>
        ))}
        {marks.filter((m) => m.circle).map((m) => (
          <g key={m.key} className="hero-chart__mark" onPointerMove={(e) => onMove(e, m)}
            style={cssVars({ '--delay': `${Math.min(900, m.depth * 90 + m.index * 22)}ms` })}>
            <circle cx={m.circle!.cx} cy={m.circle!.cy} r={m.circle!.r}
              fill={ghost || m.circle!.outline ? 'none' : m.fill}
              className={m.circle!.outline ? 'hero-chart__outline' : undefined} stroke={m.circle!.outline && !ghost ? m.fill : undefined} />
            {!ghost && m.label && (
              <text x={m.label.x} y={m.label.y} textAnchor="middle" className="hero-chart__label">
                <tspan>{m.label.text}</tspan>
                <tspan x={m.label.x} dy="15" className="hero-chart__value">{format(m.value)}</tspan>
              </text>
            )}
          </g>
        ))}
      </svg>
      {/* The glyph tells how the check ended, so it shows over a placeholder too (nothing found, nothing to chart). */}
      {((spec.centre && (!ghost || spec.centreOnGhost)) || glyph) && (
        <Centre radius={holeRadius(spec.kind, size, spec.thickness) - HOLE_MARGIN} glyph={glyph}
          centre={spec.centre && (!ghost || spec.centreOnGhost) ? spec.centre : null} />
      )}
      {/* What the chart shows, named under it at hero sizes; the small donuts of the cards leave it out. */}
      {!ghost && size >= CAPTION_FROM && <div className="hero-chart__caption" aria-hidden="true">{spec.label}</div>}
      {busy && <div className="hero-chart__sweep" aria-hidden="true" />}
      {tip && (
        <div className="hero-chart__tip" style={cssVars({ '--tip-left': `${Math.min(tip.x + 14, size - 180)}px`,
          '--tip-top': `${Math.max(tip.y - 12, 0)}px` })}>
          <div className="hero-chart__tip-name">{tip.mark.node.name}</div>
          <div className="hero-chart__tip-value">{format(valueOf(tip.mark.node))}</div>
          {tip.mark.node.hint && <div className="hero-chart__tip-hint">{tip.mark.node.hint}</div>}
        </div>
      )}
    </div>
  );
}

// Clear space kept between the centre's text and the ring around it.
const HOLE_MARGIN = 6;

let measuring: CanvasRenderingContext2D | null | undefined;

function textMeasure(el: HTMLElement): ((text: string) => number) | null {
  if (measuring === undefined) measuring = document.createElement('canvas').getContext('2d');
  if (!measuring) return null;
  const cs = getComputedStyle(el);
  const ctx = measuring;
  ctx.font = `${cs.fontStyle} ${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
  // A pixel over the drawn width covers rounding between the canvas and the page's layout.
  return (text) => ctx.measureText(text).width + 1;
}

const boxOf = (el: HTMLElement | null, round = false): Box[] =>
  (el ? [{ width: el.offsetWidth, height: el.offsetHeight, round }] : []);

// The mark, the figure and its caption, stacked in the middle; in a ring chart the stack is measured and set (the
// caption on one line or two, the whole scaled down) so that it stands inside the hole.
function Centre({ radius, glyph, centre }:
  { radius: number; glyph?: HeroGlyph; centre: HeroSpec['centre'] }) {
  const caption = centre?.caption ?? '';
  const [fit, setFit] = useState<CentreFit>({ scale: 1, lines: caption ? [caption] : [] });
  const [fonts, setFonts] = useState(0);
  const glyphBox = useRef<HTMLDivElement>(null);
  const valueBox = useRef<HTMLDivElement>(null);
  const captionBox = useRef<HTMLDivElement>(null);
  // Text measured before the page's faces arrive is measured again once they have.
  useEffect(() => {
    const faces = document.fonts as FontFaceSet | undefined;
    if (!faces || radius <= 0) return;
    let live = true;
    const again = () => { if (live) setFonts((n) => n + 1); };
    void faces.ready.then(again);
    faces.addEventListener('loadingdone', again);
    return () => {
      live = false;
      faces.removeEventListener('loadingdone', again);
    };
  }, [radius]);
  useLayoutEffect(() => {
    const line = captionBox.current?.firstElementChild as HTMLElement | null | undefined;
    const measure = captionBox.current ? textMeasure(captionBox.current) : null;
    let next: CentreFit = { scale: 1, lines: caption ? [caption] : [] };
    if (radius > 0 && (!caption || (line && measure))) {
      const head = [...boxOf(glyphBox.current, true), ...boxOf(valueBox.current)];
      next = fitCentre(radius, head, caption, line?.offsetHeight ?? 0, measure ?? (() => 0));
    }
    setFit((was) => (Math.abs(was.scale - next.scale) < 0.001 && was.lines.join('\n') === next.lines.join('\n')
      ? was : next));
  }, [radius, caption, glyph, centre?.value, fonts]);
  return (
    <div className="hero-chart__centre">
      <div className="hero-chart__centre-stack" style={cssVars({ '--fit': String(fit.scale) })}>
        {glyph && (
          <div ref={glyphBox} className="hero-chart__glyph">
            {glyph === 'check' ? <CheckGlyph /> : <HandGlyph />}
          </div>
        )}
        {centre && <div ref={valueBox} className="hero-chart__centre-value">{centre.value}</div>}
        {centre && caption && (
          // The lines keep a space between them, so the caption still reads as one phrase.
          <div ref={captionBox} className="hero-chart__centre-caption">
            {fit.lines.map((text, i) => <Fragment key={i}>{i > 0 && ' '}<span>{text}</span></Fragment>)}
          </div>
        )}
      </div>
    </div>
  );
}

function HandGlyph() {
  return (
    <svg className="hero-chart__hand" width="44" height="44" viewBox="0 0 44 44" aria-hidden="true">
      <circle cx="22" cy="22" r="20" />
      <Hand x={11} y={11} width={22} height={22} strokeWidth={2} aria-hidden="true" />
    </svg>
  );
}

function CheckGlyph() {
  return (
    <svg className="hero-chart__check" width="44" height="44" viewBox="0 0 44 44" aria-hidden="true">
      <circle cx="22" cy="22" r="20" />
      <path d="M13 22.5l6 6 12-13" />
    </svg>
  );
}
