// The list pieces the review screens are made of.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { AppWindow, ArrowRight, Check, CircleAlert, CircleCheck, Loader2, Minus } from 'lucide-react';
import { splitBytes } from '../../format';
import { useReducedMotion } from '../motion';
import { client } from '../../ipc';
import { Icon } from '../icons';
import { cssVars } from '../css_vars';
import { Illustration, moduleArt, type IllustrationName } from '../illustrations';
import { COUNT_UP_MS, countUpAt, selectionSummaryText, type TriState } from './rules';

export interface TriStateCheckProps {
  state: TriState;
  onChange(on: boolean): void;
  label: string;
  disabled?: boolean;
}

export function TriStateCheck({ state, onChange, label, disabled }: TriStateCheckProps) {
  return (
    <button type="button" role="checkbox" aria-label={label} disabled={disabled}
      aria-checked={state === 'mixed' ? 'mixed' : state === 'checked'}
      className={`tri-check tri-check--${state}`}
      onClick={(event) => {
        event.stopPropagation();
        onChange(state !== 'checked');
      }}
      onKeyDown={(event) => event.stopPropagation()}>
      {state === 'checked' && <Check size={13} strokeWidth={3} aria-hidden="true" />}
      {state === 'mixed' && <Minus size={13} strokeWidth={3} aria-hidden="true" />}
    </button>
  );
}

// 'unavailable': the step looked and found nothing it can do on this system, which is not done.
export type StepState = 'waiting' | 'active' | 'done' | 'failed' | 'unavailable';
export interface Step {
  key: string;
  label: string;
  icon?: string;
  value?: string;
  state: StepState;
}

export function StepList({ steps }: { steps: readonly Step[] }) {
  return (
    <ol className="step-list" aria-live="polite">
      {steps.map((step) => (
        <li key={step.key} className={`step step--${step.state}`}>
          {step.icon && <span className="step__icon"><Icon name={step.icon} size={16} /></span>}
          <span className="step__label">{step.label}</span>
          {step.value && <span className="step__value">{step.value}</span>}
          <span className="step__mark">
            {step.state === 'done' && <CircleCheck size={17} aria-label="Done" role="img" />}
            {step.state === 'failed' && <CircleAlert size={17} aria-label="Needs attention" role="img" />}
            {step.state === 'unavailable' && <Minus size={17} aria-label="Not available" role="img" />}
            {step.state === 'active' && <Loader2 size={17} className="spin" aria-label="Working" role="img" />}
            {step.state === 'waiting' && <span className="step__dot" aria-hidden="true" />}
          </span>
        </li>
      ))}
    </ol>
  );
}

export function ReviewLayout({ sidebar, header, list }: { sidebar: ReactNode; header?: ReactNode; list: ReactNode }) {
  return (
    <div className="review-layout">
      <aside className="review-layout__sidebar glass">{sidebar}</aside>
      <div className="review-layout__main glass">
        {header && <div className="review-layout__header">{header}</div>}
        <div className="review-layout__list">{list}</div>
      </div>
    </div>
  );
}

export interface SidebarRowProps {
  icon?: string;
  label: ReactNode;
  hint?: ReactNode;
  value?: ReactNode;
  active?: boolean;
  check?: ReactNode;
  onActivate?(): void;
}

export function SidebarRow({ icon, label, hint, value, active, check, onActivate }: SidebarRowProps) {
  // The row's box sits beside its button, not inside it: a control inside a button is lost to assistive technology.
  return (
    <div className={`sidebar-row${active ? ' is-active' : ''}`} onClick={onActivate}>
      {check}
      <button type="button" className="sidebar-row__main" aria-pressed={active}
        onClick={(event) => {
          event.stopPropagation();
          onActivate?.();
        }}>
        {icon && <span className="sidebar-row__icon"><Icon name={icon} size={16} /></span>}
        <span className="sidebar-row__text">
          <span className="sidebar-row__label" title={typeof label === 'string' ? label : undefined}>{label}</span>
          {hint && <span className="sidebar-row__hint">{hint}</span>}
        </span>
        {value !== undefined && <span className="sidebar-row__value">{value}</span>}
      </button>
    </div>
  );
}

export type DispositionWord = 'remove' | 'hold' | 'skip';
const DISPOSITION_TEXT: Readonly<Record<DispositionWord, string>> = {
  remove: 'Removed for good', hold: 'Can be undone', skip: 'Left alone',
};

// The planned disposition of an item or a group; any other word (a group of mixed plans) can be partly undone.
export function DispositionTag({ value }: { value: DispositionWord | 'mixed' }) {
  const known = value === 'remove' || value === 'hold' || value === 'skip';
  return (
    <span className={`disposition disposition--${known ? value : 'mixed'}`}>
      {known ? DISPOSITION_TEXT[value] : 'Some can be undone'}
    </span>
  );
}

export function SectionHeader({ icon, title, body, trailing, disposition }:
  { icon?: string; title: ReactNode; body?: ReactNode; trailing?: ReactNode; disposition?: DispositionWord | 'mixed' }) {
  return (
    <div className="section-header">
      {icon && <span className="icon-bead icon-bead--large"><Icon name={icon} size={20} /></span>}
      <div className="section-header__text">
        <h2 className="section-header__title">{title}</h2>
        {body && <p className="section-header__body">{body}</p>}
      </div>
      {disposition && <DispositionTag value={disposition} />}
      {trailing && <div className="section-header__trailing">{trailing}</div>}
    </div>
  );
}

export function SelectionSummary({ count, selectedBytes, totalBytes, noun = 'item' }:
  { count: number; selectedBytes?: number; totalBytes?: number; noun?: string }) {
  return (
    <div className="selection-summary" aria-live="polite">
      {selectionSummaryText(count, selectedBytes, totalBytes, noun)}
    </div>
  );
}

export type BadgeTone = 'neutral' | 'good' | 'warn' | 'risk';
export function Badge({ tone = 'neutral', children }: { tone?: BadgeTone; children: ReactNode }) {
  return <span className={`badge badge--${tone}`}>{children}</span>;
}

// A state with nothing left to show. Without an icon of its own it shows the picture of the module it is drawn in
// (the nearest element carrying the module's colours), read before the first paint.
export function EmptyState({ icon, title, body, action }:
  { icon?: string; title: ReactNode; body?: ReactNode; action?: ReactNode }) {
  const box = useRef<HTMLDivElement>(null);
  const [art, setArt] = useState<IllustrationName | null>(null);
  useLayoutEffect(() => {
    if (!icon) setArt(moduleArt(box.current?.closest('[data-module]')?.getAttribute('data-module')));
  }, [icon]);
  return (
    <div className="empty-state" ref={box}>
      {art ? <Illustration name={art} size={88} className="empty-state__art" />
        : <span className="empty-state__icon"><Icon name={icon ?? 'check'} size={28} /></span>}
      <h2 className="empty-state__title">{title}</h2>
      {body && <p className="empty-state__body">{body}</p>}
      {action && <div className="empty-state__action">{action}</div>}
    </div>
  );
}

// Counts up from the number on screen to a new value over 900 ms, one step per frame.
export function useCountUp(value: number, animate = true): number {
  const reduced = useReducedMotion();
  const [shown, setShown] = useState(value);
  const shownRef = useRef(value);
  useEffect(() => {
    if (!animate || reduced) {
      shownRef.current = value;
      setShown(value);
      return;
    }
    const from = shownRef.current;
    if (from === value) return;
    const start = performance.now();
    let frame = 0;
    const tick = (now: number) => {
      const elapsed = now - start;
      const next = elapsed >= COUNT_UP_MS ? value : countUpAt(from, value, elapsed);
      shownRef.current = next;
      setShown(next);
      if (elapsed < COUNT_UP_MS) frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [value, animate, reduced]);
  return shown;
}

export function ByteFigure({ value, animate = true }: { value: number; animate?: boolean }) {
  const shown = useCountUp(value, animate);
  const { value: number, unit } = splitBytes(Math.round(shown));
  return (
    <span className="byte-figure">
      <span className="byte-figure__number">{number}</span>
      {unit && <span className="byte-figure__unit">{unit}</span>}
    </span>
  );
}

export function LinkButton({ label, onClick }: { label: string; onClick?: () => void }) {
  return (
    <button type="button" className="link-button" onClick={onClick}>
      <span>{label}</span>
      <ArrowRight size={17} aria-hidden="true" />
    </button>
  );
}

const iconCache = new Map<string, Promise<string | null>>();

// Fetched once the placeholder comes within 300 px of view; kept for the life of the window.
export function AppIcon({ path, size = 36 }: { path?: string | null; size?: number }) {
  const holder = useRef<HTMLSpanElement>(null);
  const [src, setSrc] = useState<string | null>(null);
  useEffect(() => {
    if (!path || !holder.current) return;
    let live = true;
    const observer = new IntersectionObserver((entries) => {
      if (!entries.some((e) => e.isIntersecting)) return;
      observer.disconnect();
      let pending = iconCache.get(path);
      if (!pending) {
        pending = client.appIcon(path).then((uri) => (typeof uri === 'string' && uri ? uri : null), () => null);
        iconCache.set(path, pending);
      }
      void pending.then((uri) => {
        if (live) setSrc(uri);
      });
    }, { rootMargin: '300px' });
    observer.observe(holder.current);
    return () => {
      live = false;
      observer.disconnect();
    };
  }, [path]);
  return (
    <span ref={holder} className="app-icon" style={cssVars({ '--icon-size': `${size}px` })}>
      {src ? <img src={src} alt="" width={size} height={size} />
        : <AppWindow size={Math.round(size * 0.45)} aria-hidden="true" />}
    </span>
  );
}

// A clock that moves on every 60 s, for judgements such as "within the last 30 days".
export function useMinuteClock(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 60_000);
    return () => clearInterval(timer);
  }, []);
  return now;
}
