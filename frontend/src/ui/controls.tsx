// The Settings window's controls: switch, segmented choice, slider and the row they sit in.
import { useEffect, useId, useRef, type KeyboardEvent, type PointerEvent, type ReactNode } from 'react';
import { cssVars } from './css_vars';
import { nextTick, snap, ticks } from './slider_steps';

export function Row({ label, hint, control, stacked, children }:
  { label: ReactNode; hint?: ReactNode; control?: ReactNode; stacked?: boolean; children?: ReactNode }) {
  return (
    <div className={`setting-row${stacked ? ' setting-row--stacked' : ''}`}>
      <div className="setting-row__text">
        <div className="setting-row__label">{label}</div>
        {hint && <div className="setting-row__hint">{hint}</div>}
      </div>
      {control && <div className="setting-row__control">{control}</div>}
      {children && <div className="setting-row__below">{children}</div>}
    </div>
  );
}

export function Switch({ on, onChange, label }: { on: boolean; onChange(on: boolean): void; label: string }) {
  return (
    <button type="button" role="switch" aria-checked={on} aria-label={label}
      className={`switch${on ? ' is-on' : ''}`} onClick={() => onChange(!on)}>
      <span className="switch__knob" />
    </button>
  );
}

export function Segmented<V extends string | number>({ value, options, onChange, label }:
  { value: V; options: readonly (readonly [V, string])[]; onChange(value: V): void; label: string }) {
  return (
    <div className="segmented" role="radiogroup" aria-label={label}>
      {options.map(([v, text]) => (
        <button key={String(v)} type="button" role="radio" aria-checked={v === value}
          className={`segmented__option${v === value ? ' is-chosen' : ''}`} onClick={() => onChange(v)}>
          {text}
        </button>
      ))}
    </div>
  );
}

export interface SliderProps {
  label: string;
  value: number;
  min: number;
  max: number;
  step: number;
  readout: string;
  onChange(value: number): void;
}

export function Slider({ label, value, min, max, step, readout, onChange }: SliderProps) {
  const track = useRef<HTMLDivElement>(null);
  const frame = useRef(0);
  const pending = useRef<number | null>(null);
  const labelId = useId();
  useEffect(() => () => cancelAnimationFrame(frame.current), []);
  const valueAt = (clientX: number): number => {
    const box = track.current!.getBoundingClientRect();
    const t = box.width > 0 ? (clientX - box.left) / box.width : 0;
    return snap(min + t * (max - min), min, max, step);
  };
  // While dragging, changes go out at most once per frame.
  const send = (next: number) => {
    pending.current = next;
    if (frame.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      if (pending.current !== null && pending.current !== value) onChange(pending.current);
      pending.current = null;
    });
  };
  const onDown = (event: PointerEvent<HTMLDivElement>) => {
    event.currentTarget.setPointerCapture(event.pointerId);
    send(valueAt(event.clientX));
  };
  const onMove = (event: PointerEvent<HTMLDivElement>) => {
    if (event.currentTarget.hasPointerCapture(event.pointerId)) send(valueAt(event.clientX));
  };
  const stops = ticks(min, max, step);
  const onKey = (event: KeyboardEvent) => {
    let next: number | null = null;
    if (event.key === 'ArrowRight' || event.key === 'ArrowUp') next = nextTick(value, stops, 1);
    else if (event.key === 'ArrowLeft' || event.key === 'ArrowDown') next = nextTick(value, stops, -1);
    else if (event.key === 'Home' || event.key === 'PageDown') next = min;
    else if (event.key === 'End' || event.key === 'PageUp') next = max;
    if (next === null) return;
    event.preventDefault();
    if (next !== value) onChange(next);
  };
  const share = max > min ? (value - min) / (max - min) : 0;
  return (
    <div className="slider">
      <div className="slider__head">
        <span id={labelId} className="slider__label">{label}</span>
        <span className="slider__readout">{readout}</span>
      </div>
      <div ref={track} className="slider__track" role="slider" tabIndex={0} aria-labelledby={labelId}
        aria-valuemin={min} aria-valuemax={max} aria-valuenow={value} aria-valuetext={readout}
        style={cssVars({ '--share': share })} onPointerDown={onDown} onPointerMove={onMove} onKeyDown={onKey}>
        <div className="slider__fill" />
        <div className="slider__thumb" />
      </div>
    </div>
  );
}
