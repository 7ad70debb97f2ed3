// How the frame enters Performance (a section of its review, scanning first) and what its hero chart shows.
import { registerModuleEntry, reviewEntry } from '../../window/entries';
import { ghostSpec, registerHeroSource, type HeroSpec } from '../../ui/charts/HeroChart';
import { memoryChart } from './chart';
import type { Section } from './store';
import { usePerformance } from './use_performance';

function usePerformanceHero(): HeroSpec {
  const sample = usePerformance((s) => s.activity);
  if (!sample) return ghostSpec('performance');
  return { kind: 'icicle', data: memoryChart(sample), label: 'Memory by app' };
}

export function registerPerformance(): void {
  registerModuleEntry('performance', reviewEntry({
    store: usePerformance,
    hasResults: (s) => s.tasks.length > 0,
    scan: () => usePerformance.getState().scan(),
    review: (section) => usePerformance.getState().review(section as Section),
  }));
  registerHeroSource('performance', usePerformanceHero);
}
