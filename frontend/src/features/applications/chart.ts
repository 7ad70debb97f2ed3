// The Applications hero chart: the apps the user installed, by size, from a store and from elsewhere.
import type { AppRecord } from '../../ipc';
import { branch, foldSmall, present, type ChartNode } from '../../ui/charts/data';
import { storeName } from './rules';

const leaf = (a: AppRecord): ChartNode => ({ name: a.name, value: a.bundleBytes, hint: a.version || undefined });

export function appsChart(apps: readonly AppRecord[]): ChartNode {
  const own = apps.filter((a) => !a.system);
  const store = own.filter((a) => a.source === 'appStore');
  const downloaded = own.filter((a) => a.source !== 'appStore');
  return {
    name: 'Apps',
    children: present([
      branch(storeName(own), foldSmall(store.map(leaf), 10, `Other ${storeName(own)} apps`)),
      branch('Downloaded', foldSmall(downloaded.map(leaf), 10, 'Other apps')),
    ]),
  };
}
