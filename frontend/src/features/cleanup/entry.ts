// How the frame enters Cleanup (a group's review, scanning first) and what its hero chart shows.
import { formatBytes } from '../../format';
import { registerModuleEntry, reviewEntry } from '../../window/entries';
import { ghostSpec, registerHeroSource, type HeroSpec } from '../../ui/charts/HeroChart';
import { cleanedBytes, cleanedChart, groupKeyFor, junkChart } from './chart';
import { useCleanup } from './use_cleanup';

function useCleanupHero(): HeroSpec {
  const phase = useCleanup((s) => s.phase);
  const outcome = useCleanup((s) => s.outcome);
  const report = useCleanup((s) => s.report);
  const groups = useCleanup((s) => s.groups);
  if (phase === 'done' && outcome) {
    return { kind: 'sunburst', data: cleanedChart(outcome.tx), label: 'What this clean removed and moved',
      centre: { value: formatBytes(cleanedBytes(outcome.tx)), caption: 'cleaned, verified' } };
  }
  if (!report) return ghostSpec('cleanup');
  return { kind: 'sunburst', data: junkChart(groups), label: 'Junk by kind',
    centre: { value: formatBytes(report.bytes), caption: 'rebuilds itself' } };
}

export function registerCleanup(): void {
  registerModuleEntry('cleanup', reviewEntry({
    store: useCleanup,
    hasResults: (s) => s.report !== null,
    scanned: (s) => s.report !== null && s.phase === 'results',
    scan: () => useCleanup.getState().scan(),
    review: (section) => {
      const store = useCleanup.getState();
      return store.review(groupKeyFor(store.groups, section));
    },
  }));
  registerHeroSource('cleanup', useCleanupHero);
}
