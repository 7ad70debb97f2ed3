// The Cloud Cleanup hero chart: per provider, what is kept on this computer and what lives only in the cloud.
import type { CloudFolder } from '../../ipc';
import { formatCountNoun } from '../../format';
import { type ChartNode } from '../../ui/charts/data';

// "iCloud Drive — Desktop and Documents" is drawn as "iCloud Drive".
export const providerName = (name: string): string => name.split(' —')[0];

export function cloudChart(providers: readonly CloudFolder[]): ChartNode {
  return {
    name: 'Clouds',
    children: providers.map((p) => ({
      name: providerName(p.name),
      children: [
        { name: 'On this computer', value: p.localBytes, hint: formatCountNoun(p.localFiles, 'file') },
        { name: 'In the cloud only', value: p.cloudBytes, tone: 'muted', hint: 'Takes no space here' },
      ],
    })),
  };
}

export const localBytes = (providers: readonly CloudFolder[]): number => providers.reduce((s, p) => s + p.localBytes, 0);
