// The main window: backdrop, sidebar, the current tab's screen and the overlays.
import { useEffect } from 'react';
import { useSettings } from '../settings';
import { AreaBoundary } from '../ui/AreaBoundary';
import { loadHome } from '../window/home';
import { CleanupSheet } from '../features/staging/CleanupSheet';
import { CommandPalette } from './CommandPalette';
import { useKeyboardShortcuts, useMenuEvents } from './input';
import { moduleOfTab } from '../ui/modules';
import { NoticeStack } from './NoticeStack';
import { Onboarding } from './onboarding/Onboarding';
import { client, useScan, useUpdater } from '../window/page';
import { Room } from './Room';
import { ShortcutsDialog } from './ShortcutsDialog';
import { Sidebar } from './Sidebar';
import { idleUnless } from './later';
import { loadScreensWhenIdle, TabScreen } from './TabScreen';
import { useAutoUpdateCheck } from '../window/updater';
import { useView } from '../window/view';

let upkeepDone = false;

// The screens' code waits while a scan streams in and until the person has left the page alone for a moment: its
// evaluation and styles then never share a frame with their work.
const CALM_MS = 2000;
const INPUTS = ['pointerdown', 'pointermove', 'keydown', 'wheel'] as const;

// Empties old Recovery, then trims it to the user's limit; failures are left for the next start.
export async function recoveryUpkeep(
  api: Pick<typeof client, 'recoveryEmpty' | 'recoveryTrim'>,
  settings: { recoveryDays: number; recoveryLimitGB: number },
): Promise<void> {
  try {
    await api.recoveryEmpty(settings.recoveryDays);
  } catch {
    // ignored
  }
  if (settings.recoveryLimitGB > 0) {
    try {
      await api.recoveryTrim(Math.round(settings.recoveryLimitGB * 1_000_000_000));
    } catch {
      // ignored
    }
  }
}

export function MainWindow() {
  const tab = useView((s) => s.tab);
  const status = useScan((s) => s.status);
  const autoUpdate = useSettings((s) => s.autoUpdate);
  const module = moduleOfTab(tab);
  useKeyboardShortcuts();
  useMenuEvents();
  useAutoUpdateCheck(autoUpdate, useUpdater.getState().check);

  useEffect(() => {
    loadHome();
    void useScan.getState().checkFda();
    void useScan.getState().refreshSummary();
    // After the start has settled, so the first screen never waits behind the others' code.
    let lastInput = -Infinity;
    const onInput = () => void (lastInput = performance.now());
    for (const type of INPUTS) window.addEventListener(type, onInput, { capture: true, passive: true });
    const busy = () => useScan.getState().status === 'scanning' || performance.now() - lastInput < CALM_MS;
    const preload = setTimeout(() => loadScreensWhenIdle(idleUnless(busy)), 1500);
    if (!upkeepDone) {
      upkeepDone = true;
      void recoveryUpkeep(client, useSettings.getState());
    }
    return () => {
      clearTimeout(preload);
      for (const type of INPUTS) window.removeEventListener(type, onInput, { capture: true });
    };
  }, []);

  useEffect(() => {
    document.documentElement.setAttribute('data-module', module);
  }, [module]);

  return (
    <div className="main-window">
      <Room />
      <Sidebar />
      <main className="main-area">
        <AreaBoundary key={module} area={module}>
          <TabScreen tab={tab} />
        </AreaBoundary>
      </main>
      <CommandPalette />
      <CleanupSheet />
      <ShortcutsDialog />
      <NoticeStack />
      {status === 'idle' && <Onboarding />}
    </div>
  );
}
