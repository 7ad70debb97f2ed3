// What the menus, the keyboard and the palette can ask for: one vocabulary, run by one dispatcher.
import type { ColorMode, ViewId } from './view';

export type AppCommand =
  | { type: 'goTab'; tab: string }
  | { type: 'section'; index: number }
  | { type: 'setView'; view: ViewId }
  | { type: 'viewNumber'; number: number }
  | { type: 'scanMac' }
  | { type: 'scanHome' }
  | { type: 'scanFolder' }
  | { type: 'rescan' }
  | { type: 'cancelScan' }
  | { type: 'focusFilter' }
  | { type: 'openPalette' }
  | { type: 'copyPathKey' }
  | { type: 'copyPath' }
  | { type: 'colorMode'; mode: ColorMode }
  | { type: 'depthStep'; step: 1 | -1 }
  | { type: 'toggleInspector' }
  | { type: 'toggleTheme' }
  | { type: 'openSettings' }
  | { type: 'checkUpdates' }
  | { type: 'openShortcuts' }
  | { type: 'openPrivacy' }
  | { type: 'mailSupport' }
  | { type: 'showActivity' }
  | { type: 'clearSelection' }
  | { type: 'back' }
  | { type: 'upOneFolder' }
  | { type: 'reveal' }
  | { type: 'quickLook' }
  | { type: 'openSelected' }
  | { type: 'stageSelected' };

// Window events that let distant components respond.
export const OPEN_PALETTE = 'vusk:open-palette';
export const FOCUS_FILTER = 'vusk:focus-filter';
export const OPEN_SHORTCUTS = 'vusk:open-shortcuts';
export const SHOW_ACTIVITY = 'vusk:show-activity';

export const sendWindowEvent = (name: string): void => {
  window.dispatchEvent(new Event(name));
};
