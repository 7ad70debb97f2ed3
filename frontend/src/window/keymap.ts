// The main window's shortcut table: the first matching row wins. "⌘" is Command, or Control on
// machines without a Command key.
import type { AppCommand } from './commands';
import { showInFileManager } from '../ui/file_manager';

export interface KeyInput {
  key: string;
  code?: string;
  metaKey: boolean;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

export interface KeyContext {
  tab: string;
  hasSelection: boolean;
  // The focus is in a text field, a text area or editable content.
  inTextField: boolean;
  // The focus is on a control that Space and Return already operate (a button, a checkbox, a link).
  onControl: boolean;
}

export type KeyResult = AppCommand | { type: 'leaveField' } | null;

const letter = (k: KeyInput): string => {
  if (k.code?.startsWith('Key')) return k.code.slice(3).toLowerCase();
  return k.key.length === 1 ? k.key.toLowerCase() : k.key;
};

const digitOf = (k: KeyInput): number | null => {
  if (k.code?.startsWith('Digit')) return Number(k.code.slice(5));
  return /^[0-9]$/.test(k.key) ? Number(k.key) : null;
};

export function matchKey(k: KeyInput, ctx: KeyContext): KeyResult {
  if (ctx.inTextField) return k.key === 'Escape' ? { type: 'leaveField' } : null;
  const mod = k.metaKey || k.ctrlKey;
  const plain = !mod && !k.altKey;
  const l = letter(k);
  const digit = digitOf(k);

  if (k.key === 'Escape') return { type: 'clearSelection' };
  if (mod && !k.shiftKey && digit !== null) return { type: 'section', index: digit === 0 ? 9 : digit - 1 };
  if (plain && ctx.tab === 'spacelens' && digit !== null && digit >= 1 && /^[1-9]$/.test(k.key))
    return { type: 'viewNumber', number: digit };
  if (mod && !k.shiftKey && !k.altKey && l === 'o') return { type: 'scanFolder' };
  if (mod && k.key === ',') return { type: 'openSettings' };
  if (mod && !k.shiftKey && !k.altKey && l === 'f') return { type: 'focusFilter' };
  if (mod && !k.shiftKey && !k.altKey && l === 'k') return { type: 'openPalette' };
  if (mod && k.key === '[') return { type: 'back' };
  if (mod && k.key === 'ArrowUp') return { type: 'upOneFolder' };
  if (mod && k.altKey && l === 'i') return { type: 'toggleInspector' };
  if (mod && k.shiftKey && l === 'r') return { type: 'rescan' };
  if (mod && !k.shiftKey && !k.altKey && l === 'n') return { type: 'scanMac' };
  if (mod && k.shiftKey && l === 'c') return ctx.hasSelection ? { type: 'copyPath' } : null;
  if (mod && !k.shiftKey && !k.altKey && l === 'r') return ctx.hasSelection ? { type: 'reveal' } : null;
  if (!mod && !k.altKey && k.key === '?') return { type: 'openShortcuts' };
  if (plain && k.key === '[') return { type: 'depthStep', step: -1 };
  if (plain && k.key === ']') return { type: 'depthStep', step: 1 };
  // Space and Return keep operating the focused control; they act on the selection only elsewhere.
  if (plain && k.key === ' ' && ctx.hasSelection && !ctx.onControl) return { type: 'quickLook' };
  if (plain && k.key === 'Enter' && ctx.hasSelection && !ctx.onControl) return { type: 'openSelected' };
  if (plain && (k.key === 'Delete' || k.key === 'Backspace') && ctx.hasSelection) return { type: 'stageSelected' };
  return null;
}

export interface ShortcutGroup {
  title: string;
  rows: readonly (readonly [keys: string, description: string])[];
}

// The help list. It names the whole range of section keys: there are ten sections, ⌘1 to ⌘0.
export const SHORTCUT_GROUPS: readonly ShortcutGroup[] = [
  {
    title: 'Scanning',
    rows: [['⌘N', 'Scan this computer'], ['⌘O', 'Scan a folder'], ['⌘⇧R', 'Scan the last place again']],
  },
  {
    title: 'Moving around',
    rows: [
      ['⌘1–⌘0', 'Switch section'], ['1–9', 'Switch view'], ['↩', 'Open the selected folder'], ['⌘[', 'Back'],
      ['⌘↑', 'Up one folder'], ['[ ]', 'Draw fewer or more levels'],
    ],
  },
  {
    title: 'The selection',
    rows: [
      ['Space', 'Preview'], ['⌘R', showInFileManager()], ['⌘⇧C', 'Copy the path'], ['⌫', 'Add to cleanup'],
      ['Esc', 'Clear the selection'],
    ],
  },
  {
    title: 'Anywhere',
    rows: [
      ['⌘F', 'Filter by name'], ['⌘K', 'Go to anything'], ['⌥⌘I', 'Show or hide the inspector'], ['⌘,', 'Settings'],
      ['?', 'This list'],
    ],
  },
];

export { hasCommandKey, keyText } from '../ui/key_text';
