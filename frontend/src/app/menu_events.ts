// The payloads of `vusk://menu` mapped to commands. Unknown payloads map to nothing.
import type { AppCommand } from '../window/commands';
import { viewOfMenuName } from '../window/view';

const FIXED: Readonly<Record<string, AppCommand>> = {
  'scan-mac': { type: 'scanMac' },
  'scan-home': { type: 'scanHome' },
  'scan-folder': { type: 'scanFolder' },
  rescan: { type: 'rescan' },
  'cancel-scan': { type: 'cancelScan' },
  find: { type: 'focusFilter' },
  palette: { type: 'openPalette' },
  'copy-path': { type: 'copyPathKey' },
  'color-type': { type: 'colorMode', mode: 'type' },
  'color-folder': { type: 'colorMode', mode: 'folder' },
  'color-age': { type: 'colorMode', mode: 'age' },
  'depth-in': { type: 'depthStep', step: 1 },
  'depth-out': { type: 'depthStep', step: -1 },
  'toggle-inspector': { type: 'toggleInspector' },
  'toggle-theme': { type: 'toggleTheme' },
  settings: { type: 'openSettings' },
  'check-updates': { type: 'checkUpdates' },
  'help-shortcuts': { type: 'openShortcuts' },
  'help-privacy': { type: 'openPrivacy' },
  'help-support': { type: 'mailSupport' },
  'show-activity': { type: 'showActivity' },
};

export function menuCommand(payload: unknown): AppCommand | null {
  if (typeof payload !== 'string') return null;
  if (payload.startsWith('go-')) return { type: 'goTab', tab: payload.slice(3) };
  if (payload.startsWith('view-')) {
    const view = viewOfMenuName(payload.slice(5));
    return view ? { type: 'setView', view } : null;
  }
  return Object.hasOwn(FIXED, payload) ? FIXED[payload] : null;
}
