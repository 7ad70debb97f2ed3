// Where My Activity's suggestions come from and where they lead: the module stores read into one plain input,
// and each goal carried out through the module's own store and the tab switch.
import { client, useScan, useWatch } from '../../window/page';
import { useHistory } from '../../window/history';
import { useThreats } from '../../window/threats';
import { setTab } from '../../window/view';
import { useMinuteClock } from '../../ui/review/kit';
import { useCleanup } from '../cleanup/use_cleanup';
import { useClutter, currentClutterWorth } from '../clutter';
import { usePerformance } from '../performance/use_performance';
import { openApplications, useApplicationsFigures } from '../smartcare/apps';
import { junkFigures, taskFigures } from '../smartcare/figures';
import { useForecast } from './use_forecast';
import { useActivity } from './use_activity';
import type { Goal, SuggestionInput } from './rules';

const NO_THREATS: readonly { path: string; name: string }[] = [];

export function useSuggestionInput(): SuggestionInput {
  const fdaGranted = useScan((s) => s.fdaGranted);
  const { forecast, volume } = useForecast();
  const watch = useWatch((s) => s.status);
  const threats = useThreats((s) => s.latest?.threats ?? NO_THREATS);
  const report = useCleanup((s) => s.report);
  const groups = useCleanup((s) => s.groups);
  const selected = useCleanup((s) => s.selected);
  const tasks = usePerformance((s) => s.tasks);
  const taskPicks = usePerformance((s) => s.selected);
  useClutter((s) => s.phase);
  const recovery = useActivity((s) => s.recovery);
  const events = useHistory((s) => s.events);
  const apps = useApplicationsFigures();
  const nowMs = useMinuteClock();
  const junk = junkFigures(groups, selected);
  const scanned = events.filter((e) => e.kind === 'scanned').reduce<number | null>((m, e) => Math.max(m ?? 0, e.at), null);
  return {
    fdaGranted, forecast, volumeName: volume?.name ?? null, watch, threats,
    cleanup: { hasReport: report !== null, safeBytes: junk.safe, developerReview: junk.developerReview, developerGroup: junk.developerGroup },
    apps, clutterWorth: currentClutterWorth(nowMs / 1000), recoveryBytes: recovery?.bytes ?? 0,
    recommendedTasks: taskFigures(tasks, taskPicks).recommended, lastScanned: scanned, nowMs,
  };
}

export async function followGoal(goal: Goal): Promise<void> {
  switch (goal.to) {
    case 'fda':
      await client.fdaOpenSettings().catch(() => {});
      return;
    case 'recovery':
      document.getElementById('recovery-tile')?.scrollIntoView({ behavior: 'smooth', block: 'center' });
      return;
    case 'cleanup':
      if (goal.review) void useCleanup.getState().review(goal.group);
      break;
    case 'clutter':
      useClutter.getState().review();
      break;
    case 'performance':
      usePerformance.getState().review('tasks');
      break;
    case 'applications':
      openApplications(goal.section, goal.filter);
      break;
    default:
      break;
  }
  setTab(goal.to);
}
