// The window's one Rired Iroz store, driving the module stores of this window, and the hooks that read the
// figures its board shows off those stores.
import { client, useScan } from '../../window/page';
import { markFindings } from '../../window/findings';
import { standingThreats, useThreats } from '../../window/threats';
import { useCleanup } from '../cleanup/use_cleanup';
import { selectedBytes } from '../cleanup/groups';
import { useProtection } from '../protection/protection';
import { usePerformance } from '../performance/use_performance';
import { HOME_FOLDER, reusable, type ScanView } from '../clutter/store';
import { currentClutterWorth, useClutter } from '../clutter';
import { useForecast } from '../activity/use_forecast';
import { useMinuteClock } from '../../ui/review/kit';
import { applicationsPort, useApplicationsFigures } from './apps';
import { junkFigures, taskFigures } from './figures';
import { diagnosis, type CardFigures, type Diagnosis } from './rules';
import { createSmartCareStore } from './store';

export const useSmartCare = createSmartCareStore({
  cleanup: useCleanup,
  protection: useProtection,
  performance: usePerformance,
  applications: applicationsPort,
  clutter: useClutter,
  lensCoversHome: () => reusable(useScan.getState() as unknown as ScanView, HOME_FOLDER),
  homeDir: () => client.homeDir(),
  markFindings,
  now: () => Date.now(),
});

export function useCardFigures(): CardFigures {
  const report = useCleanup((s) => s.report);
  const groups = useCleanup((s) => s.groups);
  const selected = useCleanup((s) => s.selected);
  const matches = useThreats(standingThreats);
  const tasks = usePerformance((s) => s.tasks);
  const picks = usePerformance((s) => s.selected);
  const folder = useClutter((s) => s.folder);
  useClutter((s) => s.phase);
  const apps = useApplicationsFigures();
  const nowMs = useMinuteClock();
  const t = taskFigures(tasks, picks);
  return {
    cleanup: { reportBytes: report?.bytes ?? null, selectedBytes: selectedBytes(groups, selected) },
    protection: { matches },
    performance: { quiet: t.quiet.length, password: t.password,
      ...(tasks.length > 0 ? { runnable: tasks.filter((task) => !task.unavailable).length } : {}) },
    applications: { updates: apps.updates, leftoverBytes: apps.leftoverBytes },
    clutter: { worth: currentClutterWorth(nowMs / 1000), folderLabel: folder.label },
  };
}

export function useDiagnosis(): Diagnosis {
  const groups = useCleanup((s) => s.groups);
  const selected = useCleanup((s) => s.selected);
  const matches = useThreats(standingThreats);
  const tasks = usePerformance((s) => s.tasks);
  const picks = usePerformance((s) => s.selected);
  const fdaGranted = useScan((s) => s.fdaGranted);
  useClutter((s) => s.phase);
  const apps = useApplicationsFigures();
  const { forecast, volume } = useForecast();
  const included = useSmartCare((s) => s.included);
  const nowMs = useMinuteClock();
  const t = taskFigures(tasks, picks);
  return diagnosis({
    run: included as ReadonlySet<'cleanup' | 'protection' | 'performance'>,
    junk: junkFigures(groups, selected), matches, quiet: t.quiet.length, password: t.password,
    leftoverBytes: apps.leftoverBytes, clutterWorth: currentClutterWorth(nowMs / 1000), updates: apps.updates, fdaGranted,
    forecast, volume, nowS: nowMs / 1000,
  });
}
