// How the frame enters Cloud Cleanup and what its hero chart shows.
import { formatBytes } from '../../format';
import { registerModuleEntry, reviewEntry } from '../../window/entries';
import { ghostSpec, registerHeroSource, type HeroSpec } from '../../ui/charts/HeroChart';
import { cloudChart, localBytes } from './chart';
import { useCloudCleanup } from './use_cloud';

function useCloudHero(): HeroSpec {
  const providers = useCloudCleanup((s) => s.data);
  if (!providers || providers.length === 0) return ghostSpec('cloud');
  return { kind: 'sunburst', data: cloudChart(providers), label: 'Cloud files, local and cloud-only',
    centre: { value: formatBytes(localBytes(providers)), caption: 'on this computer' } };
}

export function registerCloud(): void {
  registerModuleEntry('cloud', reviewEntry({
    store: useCloudCleanup,
    hasResults: (s) => s.data !== null,
    scan: () => useCloudCleanup.getState().scan(),
    review: (section) => useCloudCleanup.getState().review(section),
  }));
  registerHeroSource('cloud', useCloudHero);
}
