// The page's stores, made once per window and bound to the one client.
import { useEffect, useState } from 'react';
import { chooseFolder, client, inShell, listenEvent, notify, relaunch, updater } from '../ipc';
import { useSettings } from '../settings';
import { localStore } from '../storage';
import { createScanStore } from './scan';
import { leaveIntroOnScanStart } from './scan_intro';
import { createWatchStore } from './watch';
import { createUpdaterStore, type UpdateService } from './updater';
import { useView } from './view';

const storage = localStore();

export const useScan = createScanStore({
  client,
  settings: () => useSettings.getState(),
  setTab: (tab) => useView.getState().setTab(tab),
  resetView: (root) => useView.getState().reset(root),
  storage,
  inShell,
  async homeDir() {
    if (!inShell) return null;
    try {
      return await client.homeDir();
    } catch {
      return null;
    }
  },
  notify,
  hasFocus: () => typeof document !== 'undefined' && document.hasFocus(),
  now: () => Date.now(),
});

leaveIntroOnScanStart(useScan);

export const { useWatch, startWatch } = createWatchStore({ client, listenEvent });

export const useUpdater = createUpdaterStore({
  async service(): Promise<UpdateService | null> {
    const plugin = await updater();
    if (!plugin) return null;
    return {
      async check() {
        const found = await plugin.check();
        return found ? { version: found.version, body: found.body } : null;
      },
      // The service downloads in one step and reports no chunks; the bar then runs without a figure.
      async download() {
        await plugin.download();
      },
      async install() {
        await plugin.install();
      },
    };
  },
  relaunch,
  now: () => Date.now(),
});

// Whether this build has an update address at all; null until the host has said. A host without the service has none.
export function useUpdateAddress(): boolean | null {
  const [has, setHas] = useState<boolean | null>(null);
  useEffect(() => {
    let live = true;
    void updater().then((plugin) => (plugin ? plugin.configured() : false)).catch(() => false)
      .then((answer) => { if (live) setHas(answer === true); });
    return () => { live = false; };
  }, []);
  return has;
}

export { chooseFolder, client, inShell };
