// How the frame enters My Clutter (a section of its review, scanning first) and what its hero chart shows.
import { registerModuleEntry, reviewEntry } from '../../window/entries';
import { ghostSpec, registerHeroSource, type HeroSpec } from '../../ui/charts/HeroChart';
import { isEmptyTree } from '../../ui/charts/data';
import { clutterChart } from './chart';
import { useClutter } from '.';
import type { ClutterSection } from './store';

const REVIEWABLE = new Set(['results', 'review', 'done']);

function useClutterHero(): HeroSpec {
  const large = useClutter((s) => s.large);
  const downloads = useClutter((s) => s.downloads);
  const dupes = useClutter((s) => s.dupes);
  const similar = useClutter((s) => s.similar);
  const data = clutterChart({ large, downloads, dupes: dupes?.groups ?? [], similar: similar?.groups ?? [] });
  // With nothing found the chart is the placeholder, named as such.
  if (isEmptyTree(data)) return ghostSpec('clutter');
  return { kind: 'pack', label: 'Clutter by kind', data };
}

export function registerClutter(): void {
  registerModuleEntry('clutter', reviewEntry({
    store: useClutter,
    hasResults: (s) => REVIEWABLE.has(s.phase),
    scan: () => useClutter.getState().scan(),
    review: (section) => useClutter.getState().review(section as ClutterSection),
  }));
  registerHeroSource('clutter', useClutterHero);
}
