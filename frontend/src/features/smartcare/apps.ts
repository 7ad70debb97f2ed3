// What Rired Iroz and My Activity read of the Applications store, and how they open its sections.
import type { AppRecord, OrphanApp } from '../../ipc';
import { useMinuteClock } from '../../ui/review/kit';
import { useApplications } from '../applications/page';
import { orphanBytes, shownApps, type AppFilter, type AppSection } from '../applications/rules';

export interface AppsFigures {
  updates: number;
  unused: { count: number; bytes: number };
  leftoverBytes: number;
}

/** Updates found, the apps not opened for three months (the uninstaller's own "Unused" filter) and leftover bytes. */
export function appsFigures(apps: readonly AppRecord[], orphans: readonly OrphanApp[], updates: number, nowS: number): AppsFigures {
  const unused = shownApps(apps, 'unused', '', nowS);
  return {
    updates,
    unused: { count: unused.length, bytes: unused.reduce((s, a) => s + a.bundleBytes, 0) },
    leftoverBytes: orphanBytes(orphans),
  };
}

export function useApplicationsFigures(): AppsFigures {
  const apps = useApplications((s) => s.apps);
  const orphans = useApplications((s) => s.orphans);
  const updates = useApplications((s) => s.updates.length);
  const nowMs = useMinuteClock();
  return appsFigures(apps, orphans, updates, nowMs / 1000);
}

export function openApplications(section?: AppSection, filter?: AppFilter): void {
  const store = useApplications.getState();
  if (filter) store.setFilter(filter);
  if (store.phase === 'results' || store.phase === 'review') store.review(section);
}

// The Applications store as Rired Iroz drives it.
export const applicationsPort = { getState: () => useApplications.getState() };
