// The Performance hero chart: memory by the application that uses it, then what the system keeps for itself.
import type { ActivitySample, ProcessRow } from '../../ipc';
import { foldSmall, lastComponent, type ChartNode } from '../../ui/charts/data';

// The desktop entry's name, else the application's file name without ".app" or ".desktop", else the process's.
export const appNameOf = (p: Pick<ProcessRow, 'app' | 'name' | 'appName'>): string =>
  p.appName || (p.app ? lastComponent(p.app).replace(/\.(app|desktop)$/, '') : p.name);

export function memoryChart(sample: ActivitySample): ChartNode {
  const byApp = new Map<string, number>();
  for (const p of sample.processes) {
    const name = appNameOf(p);
    byApp.set(name, (byApp.get(name) ?? 0) + Math.max(0, p.memory));
  }
  const apps = foldSmall([...byApp].map(([name, value]) => ({ name, value })), 6, 'Other apps');
  return {
    name: 'Memory',
    children: [
      ...apps,
      { name: 'Wired', value: sample.memory.wired, tone: 'muted', hint: 'Kept for the system itself' },
      { name: 'Compressed', value: sample.memory.compressed, tone: 'muted' },
    ],
  };
}
