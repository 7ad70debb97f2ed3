// Start-up of the page, once per window: engine, settings, watcher, query cache, then the window's root.
import { startTransition, StrictMode, Suspense } from 'react';
import { createRoot } from 'react-dom/client';
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { inShell } from '../ipc';
import { formatCount } from '../format';
import { warmNumberFormats } from '../format/warm';
import { initSettings } from '../settings';
import { followHistoryAcrossWindows } from '../window/history';
import { followThreatsAcrossWindows } from '../window/threats';
import { registerFrameCharts } from './hero_sources';
import { registerFeatures } from './feature_entries';
import { MainWindow } from './MainWindow';
import { startWatch, useScan } from '../window/page';
import { moduleEntry } from '../window/entries';
import { later } from './later';

// The other two windows' roots are loaded only by those windows.
const SettingsWindow = later(() => import('./settings_window/SettingsWindow'), (m) => m.SettingsWindow);
const MenuBarPopover = later(() => import('../features/menubar/MenuBarPopover'), (m) => m.MenuBarPopover);

// A turn of the event loop: the start's pieces each get a task of their own.
const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

export type WindowKind = 'settings' | 'menubar' | 'main';

export const windowKindOf = (hash: string): WindowKind =>
  hash === '#settings' ? 'settings' : hash === '#menubar' ? 'menubar' : 'main';

export const isDemoPath = (path: string): boolean => path.replace(/index\.html$/, '').replace(/\/$/, '').endsWith('/demo');

function startDemo(): void {
  const stop = useScan.subscribe((state, before) => {
    if (before.status === 'scanning' && state.status !== 'scanning') {
      stop();
      void moduleEntry('smartcare')?.scan?.();
    }
  });
  void useScan.getState().start({ kind: 'entireMac' }, undefined, { stay: true });
}

export async function mountApp(): Promise<void> {
  const kind = windowKindOf(location.hash);
  const warm = warmNumberFormats();
  registerFeatures();
  if (!inShell) {
    const { installMockEngine } = await import('../mock');
    installMockEngine();
    if (isDemoPath(location.pathname)) startDemo();
  }
  await initSettings();
  void startWatch();
  followHistoryAcrossWindows();
  followThreatsAcrossWindows();
  registerFrameCharts();
  const queries = new QueryClient({
    defaultOptions: {
      queries: { staleTime: Infinity, gcTime: Infinity, retry: false, refetchOnWindowFocus: false },
    },
  });
  if (kind === 'menubar') document.documentElement.setAttribute('data-surface', 'menubar');
  document.documentElement.setAttribute('data-window-kind', kind);
  const element = document.getElementById('root');
  if (!element) throw new Error('missing #root');
  const root = kind === 'settings' ? <SettingsWindow /> : kind === 'menubar' ? <MenuBarPopover /> : <MainWindow />;
  // The first number format loads the locale's data, a long piece of work: a worker has loaded it by now, or the
  // page's own first format gets a task of its own, ahead of the first render, which renders in slices (a
  // transition) instead of one task.
  await warm;
  await nextTask();
  formatCount(0);
  await nextTask();
  const page = createRoot(element);
  startTransition(() => {
    page.render(
      <StrictMode>
        <QueryClientProvider client={queries}><Suspense fallback={null}>{root}</Suspense></QueryClientProvider>
      </StrictMode>,
    );
  });
}
