// Dialog, side sheet and tooltip: the overlay behaviour every screen shares.
import { useEffect, useId, useRef, useState, type ReactNode, type RefObject } from 'react';
import { createPortal } from 'react-dom';
import { X } from 'lucide-react';
import { usePresence } from './motion';
import { keyText } from './key_text';

function overlayRoot(): HTMLElement {
  return document.body;
}

// Escape is captured before any other handler and goes no further.
function useEscape(active: boolean, onClose: () => void) {
  const latest = useRef(onClose);
  latest.current = onClose;
  useEffect(() => {
    if (!active) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      event.stopImmediatePropagation();
      latest.current();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [active]);
}

// Moves focus into the panel when it opens and back where it was when it closes.
function useFocusInside(active: boolean, panel: RefObject<HTMLElement | null>) {
  useEffect(() => {
    if (!active) return;
    const before = document.activeElement as HTMLElement | null;
    const target = panel.current?.querySelector<HTMLElement>('[data-autofocus]') ?? panel.current;
    target?.focus();
    return () => before?.focus?.();
  }, [active, panel]);
}

export interface DialogProps {
  open: boolean;
  onClose(): void;
  title: ReactNode;
  footer?: ReactNode;
  width?: number;
  children?: ReactNode;
  className?: string;
}

export function Dialog({ open, onClose, title, footer, width = 440, children, className }: DialogProps) {
  const { mounted, shown } = usePresence(open, 200);
  const panel = useRef<HTMLDivElement>(null);
  const titleId = useId();
  useEscape(open, onClose);
  useFocusInside(open && mounted, panel);
  useEffect(() => {
    panel.current?.style.setProperty('--dialog-width', `${width}px`);
  }, [width, mounted]);
  if (!mounted) return null;
  return createPortal(
    <div className={`overlay overlay--dialog${shown ? ' is-shown' : ''}`}>
      <div className="overlay__scrim" onClick={onClose} />
      <div
        ref={panel}
        className={`dialog glass${className ? ` ${className}` : ''}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
      >
        <header className="dialog__head">
          <h2 id={titleId} className="dialog__title">{title}</h2>
        </header>
        <div className="dialog__body">{children}</div>
        {footer && <footer className="dialog__foot">{footer}</footer>}
      </div>
    </div>,
    overlayRoot(),
  );
}

export interface SideSheetProps {
  open: boolean;
  onClose(): void;
  title: ReactNode;
  meta?: ReactNode;
  footer?: ReactNode;
  width?: number;
  children?: ReactNode;
}

export function SideSheet({ open, onClose, title, meta, footer, width = 520, children }: SideSheetProps) {
  const { mounted, shown } = usePresence(open, 260);
  const panel = useRef<HTMLDivElement>(null);
  const titleId = useId();
  useFocusInside(open && mounted, panel);
  useEffect(() => {
    panel.current?.style.setProperty('--sheet-width', `${width}px`);
  }, [width, mounted]);
  if (!mounted) return null;
  return createPortal(
    <div className={`overlay overlay--sheet${shown ? ' is-shown' : ''}`}>
      <div className="overlay__scrim" onClick={onClose} />
      <aside ref={panel} className="sheet glass" role="dialog" aria-labelledby={titleId} tabIndex={-1}>
        <header className="sheet__head">
          <div>
            <h2 id={titleId} className="sheet__title">{title}</h2>
            {meta && <div className="sheet__meta">{meta}</div>}
          </div>
          <button type="button" className="icon-button" aria-label="Close" onClick={onClose}>
            <X size={16} aria-hidden="true" />
          </button>
        </header>
        <div className="sheet__body">{children}</div>
        {footer && <footer className="sheet__foot">{footer}</footer>}
      </aside>
    </div>,
    overlayRoot(),
  );
}

export const TOOLTIP_DELAY_MS = 450;

export interface TooltipProps {
  content: ReactNode;
  side?: 'below' | 'above' | 'right' | 'left';
  shortcut?: string;
  children: ReactNode;
}

// Opens 450 ms after the pointer or the focus arrives; the shortcut text stands beside the content.
export function Tooltip({ content, side = 'below', shortcut, children }: TooltipProps) {
  const [open, setOpen] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const id = useId();
  const show = () => {
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setOpen(true), TOOLTIP_DELAY_MS);
  };
  const hide = () => {
    clearTimeout(timer.current);
    setOpen(false);
  };
  useEffect(() => () => clearTimeout(timer.current), []);
  return (
    <span
      className="tooltip-anchor"
      onPointerEnter={show}
      onPointerLeave={hide}
      onFocus={show}
      onBlur={hide}
      aria-describedby={open ? id : undefined}
    >
      {children}
      {open && (
        <span role="tooltip" id={id} className={`tooltip tooltip--${side}`}>
          <span>{content}</span>
          {shortcut && <kbd className="tooltip__keys">{keyText(shortcut)}</kbd>}
        </span>
      )}
    </span>
  );
}
