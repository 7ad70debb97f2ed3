// The main window's two non-pointer inputs: menu events and the keyboard.
import { useEffect } from 'react';
import { listenEvent } from '../ipc';
import { runCommand } from './actions';
import { matchKey, type KeyContext } from '../window/keymap';
import { menuCommand } from './menu_events';
import { useSelection, useView } from '../window/view';

export function useMenuEvents(): void {
  useEffect(() => {
    let unlisten: (() => void) | null = null;
    let gone = false;
    void listenEvent('vusk://menu', (payload) => {
      const command = menuCommand(payload);
      if (command) runCommand(command);
    }).then((stop) => {
      // Unmounted before the registration finished: drop it at once.
      if (gone) stop();
      else unlisten = stop;
    });
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);
}

const TEXT_INPUT_TYPES = new Set(['text', 'search', 'email', 'url', 'tel', 'password', 'number', 'date', 'time']);

export function focusContext(target: EventTarget | null): Pick<KeyContext, 'inTextField' | 'onControl'> {
  const el = target instanceof HTMLElement ? target : null;
  if (!el) return { inTextField: false, onControl: false };
  const tag = el.tagName;
  const inTextField =
    tag === 'TEXTAREA' || el.isContentEditable || tag === 'SELECT' ||
    (tag === 'INPUT' && TEXT_INPUT_TYPES.has((el as HTMLInputElement).type));
  const onControl = !inTextField && (tag === 'BUTTON' || tag === 'A' || tag === 'INPUT' || el.closest(
    '[role="button"],[role="checkbox"],[role="switch"],[role="option"],[role="tab"],[role="radio"],[role="slider"],[role="menuitem"]',
  ) !== null);
  return { inTextField, onControl };
}

export function useKeyboardShortcuts(): void {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented || event.isComposing) return;
      const ctx: KeyContext = {
        tab: useView.getState().tab,
        hasSelection: useSelection.getState().primary !== null,
        ...focusContext(event.target),
      };
      const result = matchKey(event, ctx);
      if (!result) return;
      if (result.type === 'leaveField') {
        (event.target as HTMLElement).blur();
        return;
      }
      event.preventDefault();
      runCommand(result);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}
