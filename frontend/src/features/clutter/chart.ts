// The My Clutter hero chart: large files, copies, lookalike photos and downloads, each from the latest findings.
import type { DupeGroup, SimilarGroup } from '../../ipc';
import { formatCountNoun } from '../../format';
import { branch, lastComponent, present, type ChartNode } from '../../ui/charts/data';
import type { Row } from './rules';

export interface ClutterFindings {
  large: readonly Row[];
  downloads: readonly Row[];
  dupes: readonly DupeGroup[];
  similar: readonly SimilarGroup[];
}

const rowLeaf = (r: Row): ChartNode => ({ name: r.name, value: r.alloc });
const firstName = (files: readonly { path: string }[], fallback: string): string =>
  files[0] ? lastComponent(files[0].path) : fallback;

export function clutterChart(f: ClutterFindings): ChartNode {
  const large = [...f.large].sort((a, b) => b.alloc - a.alloc).slice(0, 24);
  return {
    name: 'Clutter',
    children: present([
      branch('Large files', large.map(rowLeaf)),
      branch('Duplicates', f.dupes.slice(0, 16).map((g) => ({ name: firstName(g.files, 'Copies'), value: g.reclaimable,
        hint: formatCountNoun(g.files.length, 'copy', 'copies') }))),
      branch('Lookalike photos', f.similar.slice(0, 12).map((g) => ({ name: firstName(g.files, 'Photos'), value: g.spare,
        hint: formatCountNoun(g.files.length, 'photo') }))),
      branch('Downloads', f.downloads.slice(0, 12).map(rowLeaf)),
    ]),
  };
}
