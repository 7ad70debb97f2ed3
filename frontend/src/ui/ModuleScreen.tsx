// The shell every module screen is drawn in: header, body and the action bar.
import { useEffect, useRef, type ReactNode } from 'react';
import { CornerDownLeft, Undo2 } from 'lucide-react';
import { cssVars } from './css_vars';
import { onDragRegion } from './drag';
import { ariaModifier, keyText } from './key_text';
import { MODULES, isModuleId } from './modules';
import { HeroChart, type HeroGlyph } from './charts/HeroChart';
import { Icon } from './icons';
import { Illustration, moduleArt } from './illustrations';

export interface ModuleScreenProps {
  title: ReactNode;
  onStartOver?: () => void;
  startOverLabel?: string;
  action?: ReactNode;
  trailing?: ReactNode;
  children?: ReactNode;
  className?: string;
}

export function ModuleScreen({ title, onStartOver, startOverLabel = 'Start Over', action, trailing, children, className }:
  ModuleScreenProps) {
  return (
    <section className={`module-screen${className ? ` ${className}` : ''}`}>
      <header className="module-screen__head" onPointerDown={onDragRegion}>
        <div className="module-screen__lead">
          {onStartOver && (
            <button type="button" className="back-button" onClick={onStartOver}>
              <Undo2 size={15} aria-hidden="true" />
              <span>{startOverLabel}</span>
            </button>
          )}
        </div>
        <h1 className="module-screen__title">{title}</h1>
        <div className="module-screen__trailing">{trailing}</div>
      </header>
      <div className="module-screen__body">{children}</div>
      {action && <footer className="module-screen__action">{action}</footer>}
    </section>
  );
}

export interface CommandButtonProps {
  label: string;
  onClick?: () => void;
  progress?: number | boolean;
  shortcut?: boolean;
  disabled?: boolean;
  ariaLabel?: string;
  /** Takes the focus when drawn: the button the user pressed is gone, and the keyboard goes on from here. */
  autoFocus?: boolean;
}

export const progressPercent = (progress: number): number => Math.round(Math.min(1, Math.max(0, progress)) * 100);

export function CommandButton({ label, onClick, progress, shortcut, disabled, ariaLabel, autoFocus }: CommandButtonProps) {
  const showsProgress = progress !== undefined && progress !== false;
  const keyed = (shortcut ?? !showsProgress) && !showsProgress;
  const button = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (!keyed || disabled) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Enter' || !(event.metaKey || event.ctrlKey) || event.repeat || event.defaultPrevented) return;
      event.preventDefault();
      button.current?.click();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [keyed, disabled]);
  const fill = typeof progress === 'number' ? progressPercent(progress) : null;
  return (
    <button ref={button} type="button"
      className={`command-button${progress === true ? ' is-running' : ''}${fill !== null ? ' has-fill' : ''}`}
      style={fill !== null ? cssVars({ '--fill': `${fill}%` }) : undefined}
      disabled={disabled} onClick={onClick} aria-label={ariaLabel} autoFocus={autoFocus}
      aria-keyshortcuts={keyed && !disabled ? `${ariaModifier()}+Enter` : undefined}>
      {showsProgress && <span className="command-button__fill" aria-hidden="true" />}
      <span className="command-button__label">{label}</span>
      {keyed && !disabled && (
        // The return key drawn, not set: no face the page carries has its glyph, and a system face looked up for
        // one character costs the first layout a round of font queries.
        <kbd className="command-button__keys" aria-hidden="true">
          {keyText('⌘')}<CornerDownLeft className="command-button__return" size={12} strokeWidth={2.4} />
        </kbd>
      )}
    </button>
  );
}

export interface HeroLayoutProps {
  module: string;
  busy?: boolean;
  glyph?: HeroGlyph;
  heroSize?: number;
  children?: ReactNode;
}

export function HeroLayout({ module, busy, glyph, heroSize = 360, children }: HeroLayoutProps) {
  return (
    <div className="hero-layout">
      <div className="hero-layout__chart">
        <HeroChart module={module} size={heroSize} busy={busy} glyph={glyph} />
      </div>
      <div className="hero-layout__content">{children}</div>
    </div>
  );
}

// `focus`: the block is the result of what the user just did (a finished clean), so the focus moves to its title
// as it shows; the button that started it is gone by then.
export function TitleBlock({ eyebrow, title, blurb, focus }:
  { eyebrow?: ReactNode; title: ReactNode; blurb?: ReactNode; focus?: boolean }) {
  const heading = useRef<HTMLHeadingElement>(null);
  useEffect(() => {
    if (focus) heading.current?.focus({ preventScroll: true });
  }, [focus]);
  return (
    <div className="title-block">
      {eyebrow && <div className="title-block__eyebrow">{eyebrow}</div>}
      <h2 className="title-block__title" ref={heading} tabIndex={focus ? -1 : undefined}>{title}</h2>
      {blurb && <div className="title-block__blurb">{blurb}</div>}
    </div>
  );
}

function ModuleArt({ module }: { module: string }) {
  const art = moduleArt(module);
  return art && <Illustration name={art} size={76} className="hero-layout__art" />;
}

// A module at work: its button spinning, its chart busy, one sentence about what is going on.
export interface BusyScreenProps {
  module: string;
  title: string;
  label: string;
  ariaLabel?: string;
  eyebrow: ReactNode;
  heading: ReactNode;
  blurb: ReactNode;
}

export function BusyScreen({ module, title, label, ariaLabel, eyebrow, heading, blurb }: BusyScreenProps) {
  return (
    <ModuleScreen title={title} action={<CommandButton label={label} ariaLabel={ariaLabel} progress disabled />}>
      <HeroLayout module={module} busy>
        <TitleBlock eyebrow={eyebrow} title={heading} blurb={blurb} />
      </HeroLayout>
    </ModuleScreen>
  );
}

// A module's finished page: Done and Start Over both go back to the start, the chart shows its check mark.
export function DoneScreen({ module, title, onDone, children, glyph = 'check' }:
  { module: string; title: string; onDone(): void; children?: ReactNode; glyph?: 'check' | 'hand' }) {
  return (
    <ModuleScreen title={title} onStartOver={onDone} action={<CommandButton label="Done" onClick={onDone} />}>
      <HeroLayout module={module} glyph={glyph}><ModuleArt module={module} />{children}</HeroLayout>
    </ModuleScreen>
  );
}

export interface IntroScreenProps {
  module: string;
  onScan(): void;
  extra?: ReactNode;
  actionLabel?: string;
  disabled?: boolean;
  /** The intro follows Start Over or Done: its action takes the focus. */
  focusAction?: boolean;
}

export function IntroScreen({ module, onScan, extra, actionLabel = 'Scan', disabled, focusAction }: IntroScreenProps) {
  const record = isModuleId(module) ? MODULES[module] : null;
  return (
    <ModuleScreen title={record?.label ?? ''}
      action={<CommandButton label={actionLabel} onClick={onScan} disabled={disabled} autoFocus={focusAction}
        ariaLabel={`${actionLabel} — ${record?.label ?? module}`} />}>
      <HeroLayout module={module}>
        <ModuleArt module={module} />
        <TitleBlock title={record?.title} blurb={record?.blurb} />
        {record && record.features.length > 0 && (
          <ul className="feature-list">
            {record.features.map((f) => (
              <li key={f.label} className="feature-list__item">
                <span className="icon-bead" data-module={module}><Icon name={f.icon} size={16} /></span>
                <span>{f.label}</span>
              </li>
            ))}
          </ul>
        )}
        {extra}
      </HeroLayout>
    </ModuleScreen>
  );
}
