// How the frame starts Rired Iroz and what its hero donut shows.
import { formatBytes, formatPercent } from '../../format';
import { registerModuleEntry } from '../../window/entries';
import { useVolumes } from '../../window/volumes';
import { registerHeroSource, type HeroSpec } from '../../ui/charts/HeroChart';
import { useCleanup } from '../cleanup/use_cleanup';
import { startupVolume } from '../../window/scan';
import { divideDisk, shareOf } from '../../window/disk';
import { anyJunk, diskSlices, junkBySafety } from './chart';
import { useSmartCare } from './use_smartcare';

function useDiskDonut(size: number): HeroSpec {
  const { data } = useVolumes();
  const groups = useCleanup((s) => s.groups);
  const report = useCleanup((s) => s.report);
  const volume = startupVolume(data);
  const thickness = size < 180 ? 0.15 : 0.09;
  if (!volume) return { kind: 'donut', data: null, label: 'Disk', thickness };
  const junk = junkBySafety(report ? groups : []);
  const share = shareOf(divideDisk(volume), 'used');
  const centre = size < 180 ? null : anyJunk(junk)
    ? { value: formatBytes(junk.safe), caption: 'safe to clean' }
    : { value: formatPercent(share), caption: `of ${volume.name} used` };
  return { kind: 'donut', data: { name: volume.name, children: diskSlices(volume, junk) }, label: volume.name, thickness,
    centre };
}

export function registerSmartCare(): void {
  registerModuleEntry('smartcare', { scan: () => useSmartCare.getState().scan() });
  registerHeroSource('smartcare', useDiskDonut);
}
