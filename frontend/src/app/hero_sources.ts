// The frame's own hero chart, the scanned tree for Divuv Uzuv. Registered at start-up; ui/ draws the charts and
// knows no store.
import { useQuery } from '@tanstack/react-query';
import { formatCountNoun } from '../format';
import { useTreeRevision } from '../features/spacelens/query_keys';
import { foldSmall } from '../ui/charts/data';
import { ghostSpec, registerHeroSource, type HeroSpec } from '../ui/charts/HeroChart';
import { client, useScan } from '../window/page';

function useScanTreemap(): HeroSpec {
  const status = useScan((s) => s.status);
  const summary = useScan((s) => s.summary);
  const ready = status === 'ready' && summary !== null;
  const revision = useTreeRevision((s) => s.revision);
  const { data } = useQuery({
    queryKey: ['children', summary?.scanId, summary?.root, 'size', 40, revision],
    queryFn: () => client.children({ id: summary!.root, sort: 'size', limit: 40 }),
    enabled: ready,
  });
  if (!ready || !data) return ghostSpec('spacelens');
  const children = foldSmall(
    data.map((row) => ({ name: row.name, value: row.alloc, hint: `${formatCountNoun(row.files, 'file')}` })), 14);
  return { kind: 'treemap', data: { name: summary.rootName, children }, label: `${summary.rootName} by folder` };
}

export function registerFrameCharts(): void {
  registerHeroSource('spacelens', useScanTreemap);
}
