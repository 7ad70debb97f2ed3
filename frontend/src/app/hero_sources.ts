// The frame's own hero charts: the startup disk for Rired Iroz and the scanned tree for Divuv Uzuv. Registered at
// start-up; ui/ draws the charts and knows no store.
import { useQuery } from '@tanstack/react-query';
import { formatCountNoun, formatPercent } from '../format';
import { startupVolume } from '../features/scan/store';
import { useTreeRevision } from '../features/spacelens/query_keys';
import { foldSmall, type ChartNode } from '../ui/charts/data';
import { ghostSpec, registerHeroSource, type HeroSpec } from '../ui/charts/HeroChart';
import { client, useScan } from './page';
import { useVolumes } from './volumes';

function useDiskDonut(size: number): HeroSpec {
  const { data } = useVolumes();
  const volume = startupVolume(data);
  const thickness = size < 180 ? 0.15 : 0.09;
  if (!volume) return { kind: 'donut', data: null, label: 'Disk', thickness };
  const slices: ChartNode[] = [
    { name: 'Everything else', value: volume.used, hint: 'Apps, files, macOS' },
    { name: 'Free', value: volume.free, tone: 'free' },
  ].filter((s) => (s.value ?? 0) > 0) as ChartNode[];
  const share = volume.total > 0 ? volume.used / volume.total : 0;
  return {
    kind: 'donut', data: { name: volume.name, children: slices }, label: volume.name, thickness,
    centre: size >= 180 ? { value: formatPercent(share), caption: `of ${volume.name} used` } : null,
  };
}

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
  registerHeroSource('smartcare', useDiskDonut);
  registerHeroSource('spacelens', useScanTreemap);
}
