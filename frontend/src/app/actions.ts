// Runs the commands the menus, the keyboard and the palette ask for.
import { mailSupport as mailToSupport, openSite, windowAddress } from '../ipc';
import { useSettings } from '../settings';
import { writeItem } from '../storage';
import {
  FOCUS_FILTER, OPEN_PALETTE, OPEN_SHORTCUTS, SHOW_ACTIVITY, sendWindowEvent, type AppCommand,
} from '../window/commands';
import { stageItem } from '../window/entries';
import { SECTIONS } from '../ui/modules';
import { showNotice } from '../window/notices';
import { chooseFolder, client, inShell, useScan, useUpdater } from '../window/page';
import { CANNOT_CHECK_TEXT } from '../window/updater';
import { VIEWS, useSelection, useView } from '../window/view';

// The opener refused the address or failed: said, never left silent.
export const LINK_NOT_OPENED = 'Quindle could not open that link.';
const noticeUnlessOpened = (opened: boolean): void => {
  if (!opened) showNotice(LINK_NOT_OPENED);
};

export const MONITOR_MODE_KEY = 'quindle.monitor.mode';

export async function chooseFolderAndScan(): Promise<void> {
  // Outside the shell there is no dialog at all: scan the home folder instead.
  if (!inShell) {
    await useScan.getState().start({ kind: 'home' });
    return;
  }
  const path = await chooseFolder('Choose a folder to scan');
  if (path) await useScan.getState().start({ kind: 'folder', path });
}

export async function rescanLast(): Promise<void> {
  const last = useScan.getState().recent[0];
  if (last) await useScan.getState().start(last.target);
}

export async function upOneFolder(): Promise<void> {
  try {
    const details = await client.nodeDetails(useView.getState().rootId);
    if (details.parent !== null) useView.getState().setRoot(details.parent);
  } catch {
    // nothing to go up to
  }
}

export async function openSettings(): Promise<void> {
  try {
    await client.openSettingsWindow();
  } catch {
    window.open(windowAddress('settings'), '_blank', 'noopener');
  }
}

export function showActivity(): void {
  writeItem(MONITOR_MODE_KEY, 'activity'); // refused: the monitor then opens in its last mode
  sendWindowEvent(SHOW_ACTIVITY);
  useView.getState().setTab('monitor');
}

export async function checkForUpdates(): Promise<void> {
  let told = false;
  const stop = useUpdater.subscribe((state) => {
    if (!told && state.phase === 'downloading' && state.version) {
      told = true;
      showNotice(`Downloading Quindle ${state.version}. It installs when you restart.`);
    }
  });
  try {
    const answer = await useUpdater.getState().check();
    const { phase, version } = useUpdater.getState();
    if (answer === 'none') showNotice('Quindle is up to date.');
    else if (answer === 'downloading') {
      if (!told) showNotice('An update is already downloading.');
    } else if (answer === 'ready')
      showNotice(version ? `Quindle ${version} is ready. Restart to install it.` : 'The update is ready. Restart to install it.',
        'success');
    else if (answer === 'unconfigured') showNotice(CANNOT_CHECK_TEXT);
    else showNotice(phase === 'error' ? 'The update server could not be reached. Quindle will try again later.'
      : 'Updates are checked by the installed app.');
  } finally {
    stop();
  }
}

const primary = (): number | null => useSelection.getState().primary;

export function runCommand(command: AppCommand): void {
  const view = useView.getState();
  const scan = useScan.getState();
  switch (command.type) {
    case 'goTab': view.setTab(command.tab); break;
    case 'section': view.setTab(SECTIONS[command.index]); break;
    case 'setView': view.setView(command.view); break;
    case 'viewNumber': view.setView(VIEWS[command.number - 1].id); break;
    case 'scanMac': void scan.start({ kind: 'entireMac' }); break;
    case 'scanHome': void scan.start({ kind: 'home' }); break;
    case 'scanFolder': void chooseFolderAndScan(); break;
    case 'rescan': void rescanLast(); break;
    case 'cancelScan': void scan.cancel(); break;
    case 'focusFilter': sendWindowEvent(FOCUS_FILTER); break;
    case 'openPalette': sendWindowEvent(OPEN_PALETTE); break;
    case 'copyPathKey':
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'C', code: 'KeyC', metaKey: true, shiftKey: true }));
      break;
    case 'colorMode': view.setColorMode(command.mode); break;
    case 'depthStep': view.setDepth(view.depth + command.step); break;
    case 'toggleInspector': view.toggleInspector(); break;
    case 'toggleTheme': {
      const settings = useSettings.getState();
      void settings.patch({ theme: settings.resolvedTheme === 'paper' ? 'ink' : 'paper' });
      break;
    }
    case 'openSettings': void openSettings(); break;
    case 'checkUpdates': void checkForUpdates(); break;
    case 'openShortcuts': sendWindowEvent(OPEN_SHORTCUTS); break;
    case 'openPrivacy': void openSite('/privacy/').then(noticeUnlessOpened); break;
    case 'mailSupport': void mailToSupport('Quindle').then(noticeUnlessOpened); break;
    case 'showActivity': showActivity(); break;
    case 'clearSelection': useSelection.getState().clear(); break;
    case 'back': view.back(); break;
    case 'upOneFolder': void upOneFolder(); break;
    case 'copyPath': {
      const id = primary();
      if (id === null) break;
      client.pathOf(id).then(
        async (path) => {
          await navigator.clipboard.writeText(path);
          showNotice('Path copied.');
        },
        () => {},
      ).catch(() => {});
      break;
    }
    case 'reveal': {
      const id = primary();
      if (id !== null) client.revealInFinder(id).catch(() => {});
      break;
    }
    case 'quickLook': {
      const id = primary();
      if (id !== null) client.quickLook(id).catch(() => {});
      break;
    }
    case 'openSelected': {
      const id = primary();
      if (id !== null) view.setRoot(id);
      break;
    }
    case 'stageSelected': {
      const id = primary();
      if (id === null) break;
      client.nodeDetails(id).then(
        ({ row }) => stageItem({ id: row.id, name: row.name, path: row.path, bytes: row.alloc, source: 'Selection' }),
        () => {},
      );
      break;
    }
  }
}
