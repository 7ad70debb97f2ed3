// How the frame enters Applications (a section of its review, scanning first) and what its hero chart shows.
import { registerModuleEntry, reviewEntry } from '../../window/entries';
import { registerHeroSource, type HeroSpec } from '../../ui/charts/HeroChart';
import { appsChart } from './chart';
import { applicationsStore, useApplications } from './page';
import type { AppSection } from './rules';

function useApplicationsHero(): HeroSpec {
  const apps = useApplications((s) => s.apps);
  return { kind: 'treemap', data: apps.length > 0 ? appsChart(apps) : null, label: apps.length > 0 ? 'Apps by size' : 'Apps' };
}

export function registerApplications(): void {
  registerModuleEntry('applications', reviewEntry({
    store: applicationsStore,
    hasResults: (s) => s.apps.length > 0,
    scan: () => applicationsStore.getState().scan(),
    review: (section) => applicationsStore.getState().review(section as AppSection),
  }));
  registerHeroSource('applications', useApplicationsHero);
}
