// Decisions of Performance: heavy apps, picked tasks, and the vitals cards' texts.
import { formatBytes, formatCountNoun } from '../../format';
import type { ActivitySample, MaintenanceTask, ProcessRow } from '../../ipc/types';

export function heavyApps(processes: readonly ProcessRow[]): ProcessRow[] {
  return processes
    .filter((p) => p.mine && (p.cpu >= 25 || p.memory >= 1_000_000_000))
    .sort((a, b) => b.cpu - a.cpu || b.memory - a.memory)
    .slice(0, 12);
}

// What Heavy apps says with no app to list: "nothing is working hard" only while the whole machine is calm. The
// load counts every process (the system's, other accounts', many small ones), so a busy processor is said so.
export function heavyEmpty(activity: Pick<ActivitySample, 'load' | 'cores' | 'processes'> | null): { title: string; body: string } {
  const calm = { title: 'Nothing is working hard', body: 'No app is using much processor or memory at the moment.' };
  const load = activity?.load[0] ?? 0, cores = activity?.cores.length ?? 0;
  if (!activity || cores === 0 || load < cores / 2) return calm;
  const busiest = [...activity.processes].sort((a, b) => b.cpu - a.cpu)[0];
  const top = busiest && busiest.cpu >= 1 ? ` The busiest process is ${busiest.name}, at ${Math.round(busiest.cpu)}%.` : '';
  return {
    title: 'No one app is working hard',
    body: `The processor is busy, at a load of ${load.toFixed(1)} on ${formatCountNoun(cores, 'core')}, but no app of yours uses much of it: the work is spread over many processes, or done by the system or other accounts.${top}`,
  };
}

export const pickedTasks = (tasks: readonly MaintenanceTask[], selected: ReadonlySet<string>): MaintenanceTask[] =>
  tasks.filter((t) => selected.has(t.id) && !t.unavailable);

export interface MaintenanceFigures {
  step: string;
  title: string;
  blurb: string;
}

// The results' maintenance texts: a task that cannot run here is never counted as done.
export function maintenanceFigures(tasks: readonly MaintenanceTask[], picked: number): MaintenanceFigures {
  if (picked > 0)
    return { step: `${picked} recommended`, title: formatCountNoun(picked, 'task'),
      blurb: 'to run. Each is a macOS tool, and none of them touches your files.' };
  if (tasks.length === 0)
    return { step: 'Not checked', title: 'Maintenance not checked',
      blurb: 'The maintenance tasks could not be read. Check what opens at login while you are here.' };
  if (tasks.every((t) => t.unavailable))
    return { step: 'Not available here', title: 'No maintenance can run here',
      blurb: 'None of the maintenance tasks is available on this system. Check what opens at login while you are here.' };
  return { step: 'Up to date', title: 'All maintenance done', blurb: 'Nothing is due. Check what opens at login while you are here.' };
}

// The tasks section's line: what the list is, or that nothing in it can run here.
export const tasksBlurb = (tasks: readonly MaintenanceTask[]): string =>
  tasks.length > 0 && tasks.every((t) => t.unavailable)
    ? 'None of these tasks is available on this system.'
    : 'The housekeeping this system has tools for but does not run by itself. Recommended ones are ticked.';

export const quietTasks = (tasks: readonly MaintenanceTask[], selected: ReadonlySet<string>): string[] =>
  pickedTasks(tasks, selected).filter((t) => !t.needsAdmin).map((t) => t.id);

export type Tone = 'good' | 'warn' | 'risk' | 'neutral';
export interface Vital {
  title: string;
  figure: string;
  tone: Tone;
  lines: string[];
  text: string;
}

const PRESSURE: Readonly<Record<number, { label: string; tone: Tone; text: string }>> = {
  1: { label: 'Normal', tone: 'good', text: 'Apps have the memory they need. Memory that looks "used" is mostly files kept ready, given back the moment an app asks.' },
  2: { label: 'Elevated', tone: 'warn', text: 'Apps wait on memory some of the time while the system frees it up. Quitting the heaviest app — see Heavy apps — relieves it.' },
  4: { label: 'Critical', tone: 'risk', text: 'Apps are waiting on memory. Quit what you are not using; the Heavy apps list shows what uses the most.' },
};

export const pressureLabel = (level: number): string | null => PRESSURE[level]?.label ?? null;

export function batteryTone(health: string | null): Tone {
  if (!health || health.toLowerCase() === 'good') return 'neutral';
  const h = health.toLowerCase();
  return h.includes('poor') || h.includes('check') ? 'risk' : 'warn';
}

export function vitals(s: ActivitySample): Vital[] {
  const m = s.memory;
  const p = PRESSURE[m.pressure];
  const out: Vital[] = [
    { title: 'Memory pressure', figure: p?.label ?? 'Not reported', tone: p?.tone ?? 'neutral',
      lines: [`${formatBytes(m.used)} of ${formatBytes(m.total)} in use`, `${formatBytes(m.compressed)} compressed · ${formatBytes(m.cached)} cached files`],
      text: p?.text ?? 'This system did not report a pressure level.' },
    { title: 'Swap', figure: formatBytes(m.swapUsed), tone: m.swapUsed > m.total / 2 ? 'warn' : 'neutral',
      lines: [m.swapTotal > 0 ? `of ${formatBytes(m.swapTotal)} set aside` : 'None set aside'],
      text: m.swapUsed > 0
        ? 'Memory moved to disk when it ran short. Some is normal; a lot, for days, means the Mac often needs more memory than it has. A restart clears it.'
        : 'Nothing has been moved to disk. Memory is keeping up.' },
    { title: 'Processor', figure: `${Math.round(s.cpu)}%`, tone: s.cpu > 85 ? 'warn' : 'neutral',
      lines: [`Load ${s.load.map((l) => l.toFixed(1)).join(' · ')} over 1, 5 and 15 minutes`, `${s.cores.length} cores`],
      text: 'How busy the processor is this second. Short spikes are normal; a figure that stays high points to one app — see Heavy apps.' },
  ];
  const days = Math.floor(s.uptimeSecs / 86400);
  out.push({ title: 'Up for', figure: days > 0 ? `${days} ${days === 1 ? 'day' : 'days'}` : 'Less than a day', tone: 'neutral', lines: [],
    text: days >= 14 ? 'A restart gives back swap and temporary files, and finishes any update waiting to install.' : 'Restarted recently.' });
  const b = s.battery;
  if (b) {
    const tone = batteryTone(b.health);
    const time = b.minutesLeft === null ? 'Time left not reported'
      : `${Math.floor(b.minutesLeft / 60)} h ${b.minutesLeft % 60} min ${b.charging ? 'to full' : 'left'}`;
    out.push({ title: 'Battery', figure: `${Math.round(b.level * 100)}%`, tone,
      lines: [b.charging ? 'Charging' : b.onPower ? 'On power, not charging' : 'On battery', time],
      text: b.health ? `The battery reports its health as "${b.health}".` : 'The battery does not report its health.' });
  }
  return out;
}
