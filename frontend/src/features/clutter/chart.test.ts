import { describe, expect, it } from 'vitest';
import type { DupeGroup, SimilarGroup } from '../../ipc';
import { valueOf } from '../../ui/charts/data';
import { clutterChart } from './chart';
import type { Row } from './rules';

const row = (name: string, alloc: number): Row => ({ id: 1, name, path: `/h/${name}`, alloc, mtime: 0, dirs: 0, hasChildren: false });
const dupe = (paths: string[], reclaimable: number) => ({ hash: 'h', size: 1, reclaimable,
  files: paths.map((path) => ({ id: 1, path, alloc: 1, logical: 1, mtime: 0, isClone: false, reclaimable: 1 })) }) as DupeGroup;
const similar = (paths: string[], spare: number) => ({ spare,
  files: paths.map((path) => ({ path, bytes: 1, width: 1, height: 1, modified: 0, best: false, why: null, sharpness: null })) }) as SimilarGroup;

describe('the clutter chart', () => {
  it('gathers the four kinds, names groups by their first file and drops kinds worth nothing', () => {
    const root = clutterChart({
      large: [row('small.iso', 60), row('big.mov', 900)],
      downloads: [],
      dupes: [dupe(['/h/a/report.pdf', '/h/b/report.pdf'], 300), dupe([], 0)],
      similar: [similar(['/h/p/IMG_1.jpg', '/h/p/IMG_2.jpg', '/h/p/IMG_3.jpg'], 70)],
    });
    expect(root.name).toBe('Clutter');
    expect(root.children!.map((c) => [c.name, valueOf(c)])).toEqual([['Large files', 960], ['Duplicates', 300],
      ['Lookalike photos', 70]]);
    expect(root.children![0].children!.map((c) => c.name)).toEqual(['big.mov', 'small.iso']);
    expect(root.children![1].children![0]).toEqual({ name: 'report.pdf', value: 300, hint: '2 copies' });
    expect(root.children![1].children![1].name).toBe('Copies');
    expect(root.children![2].children![0]).toEqual({ name: 'IMG_1.jpg', value: 70, hint: '3 photos' });
  });

  it.each([
    ['large files', 'large', 30, 24],
    ['downloads', 'downloads', 20, 12],
  ] as const)('keeps the first %s only', (_, key, n, kept) => {
    const rows = Array.from({ length: n }, (_, i) => row(`f${i}`, 100 + i));
    const root = clutterChart({ large: [], downloads: [], dupes: [], similar: [], [key]: rows });
    expect(root.children![0].children).toHaveLength(kept);
  });

  it('is empty (the placeholder) when nothing was found', () => {
    expect(valueOf(clutterChart({ large: [], downloads: [], dupes: [], similar: [] }))).toBe(0);
  });
});
