import { describe, expect, it } from 'vitest';
import { GLASS_PALETTE } from '../../settings/vocabulary';
import { ageBucket, branchSlots, folderFigures, hoverColour, isTransparent, legendEntries, mix, nodeColour, type NodeFacts } from './colour';

const DAY = 86_400;
const node = (over: Partial<NodeFacts> = {}): NodeFacts =>
  ({ category: 0, kind: 0, mtime: 0, depth: 1, slot: 0, container: false, ...over });
const palette = GLASS_PALETTE;

describe('age buckets', () => {
  it.each([
    [-5, 0], [0, 0], [7 * DAY, 0], [7 * DAY + 1, 1], [30 * DAY, 1], [90 * DAY, 2], [365 * DAY, 3], [730 * DAY, 4], [731 * DAY, 5],
  ])('an age of %i s is bucket %i', (age, bucket) => {
    expect(ageBucket(1_000_000_000 - age, 1_000_000_000)).toBe(bucket);
  });
});

describe('mixing', () => {
  it.each([
    ['#000', '#ffffff', 0.5, '#808080'],
    ['rgba(255, 0, 0, 0.4)', '#000000', 0, '#ff0000'],
    ['transparent', '#ffffff', 0.48, '#7a7a7a'],
    ['#102030', '#102030', 1, '#102030'],
  ])('%s towards %s by %f is %s', (a, b, t, out) => expect(mix(a, b, t)).toBe(out));

  it.each([['transparent', true], ['rgba(0, 0, 0, 1)', true], ['rgb(0 0 0 / 0.5)', true], ['rgb(0 0 0 / 1)', false], ['#111', false]])(
    '%s is transparent: %s', (c, yes) => expect(isTransparent(c)).toBe(yes));
});

describe('node colours', () => {
  it('paints the remainder unaccounted in every mode', () => {
    for (const mode of ['type', 'folder', 'age'] as const)
      expect(nodeColour(node({ kind: 4 }), mode, palette, 0, false)).toBe(palette.unaccounted);
  });

  it('by type: tint for containers and preferred marks, the full colour otherwise', () => {
    expect(nodeColour(node({ container: true }), 'type', palette, 0, false)).toBe(palette.tint.video);
    expect(nodeColour(node(), 'type', palette, 0, true)).toBe(palette.tint.video);
    expect(nodeColour(node({ category: 42 }), 'type', palette, 0, false)).toBe(palette.viz.other);
  });

  it('by folder: slots past the seventh and the root are "other"; depth 4 and 9 share a shade', () => {
    expect(nodeColour(node({ slot: 7 }), 'folder', palette, 0, false)).toBe(palette.viz.other);
    expect(nodeColour(node({ slot: -1, depth: 0 }), 'folder', palette, 0, false)).toBe(palette.viz.other);
    expect(nodeColour(node({ slot: 1, depth: 0 }), 'folder', palette, 0, false)).toBe(palette.tint.image);
    const four = nodeColour(node({ slot: 2, depth: 4 }), 'folder', palette, 0, false);
    expect(nodeColour(node({ slot: 2, depth: 9 }), 'folder', palette, 0, false)).toBe(four);
    // the glass canvas is transparent, so the shade darkens towards black and is opaque
    expect(four).toBe(mix(palette.tint.developer, '#000000', 0.48));
  });

  it('by age: the bucket\'s colour, bucket 0 included', () => {
    expect(nodeColour(node({ mtime: 100 }), 'age', palette, 100, false)).toBe(palette.age[0]);
    expect(nodeColour(node({ mtime: 0 }), 'age', palette, 800 * DAY, false)).toBe(palette.age[5]);
  });

  it('hover lightens more in ink than in paper', () => {
    expect(hoverColour('#000000', 'ink')).toBe('#1a1a1a');
    expect(hoverColour('#000000', 'paper')).toBe('#0f0f0f');
  });
});

describe('branch slots', () => {
  it('numbers the root\'s children by size and hands each slot down its branch', () => {
    // 0 root; 1 (10) and 2 (30) its children; 3 below 1; 4 below 3
    const slots = branchSlots(5, [-1, 0, 0, 1, 3], [40, 10, 30, 10, 10], 0);
    expect(Array.from(slots)).toEqual([-1, 1, 0, 1, 1]);
  });
});

describe('legend', () => {
  const summary = { typeBytes: [5, 0, 9, 0, 0, 0, 0, 0, 1], ageBytes: [0, 3, 0, 0, 0, 7] };

  it('by type: categories with bytes, largest first', () => {
    expect(legendEntries('type', palette, summary, undefined).map((e) => [e.label, e.bytes]))
      .toEqual([['Developer', 9], ['Video', 5], ['Other', 1]]);
  });

  it('by age: six entries, the first swatch in the success colour, empty buckets without a figure', () => {
    const entries = legendEntries('age', palette, summary, undefined);
    expect(entries).toHaveLength(6);
    expect(entries[0]).toEqual({ label: 'Last 7 days', swatch: palette.status.success, bytes: null });
    expect(entries[1].bytes).toBe(3);
  });

  it('at a folder: only the kinds and ages under it', () => {
    const bin = (byCategory: number[]) => ({ lo: 0, hi: 1, files: 1, bytes: 0, byCategory });
    const figures = folderFigures({ bins: [bin([0, 0, 4]), bin([2, 0, 3])] },
      { buckets: [{ label: 'Last 7 days', bytes: 6, share: 1 }] });
    expect(legendEntries('type', palette, figures, undefined).map((e) => [e.label, e.bytes])).toEqual([['Developer', 7], ['Video', 2]]);
    expect(legendEntries('age', palette, figures, undefined).map((e) => e.bytes)).toEqual([6, null, null, null, null, null]);
    // Still loading: no kinds yet.
    expect(legendEntries('type', palette, folderFigures(undefined, undefined), undefined)).toEqual([]);
  });

  it('by folder: the first seven children in slot colours', () => {
    const rows = Array.from({ length: 8 }, (_, i) => ({ name: `f${i}`, alloc: 8 - i }));
    const entries = legendEntries('folder', palette, summary, rows);
    expect(entries).toHaveLength(7);
    expect(entries[6]).toEqual({ label: 'f6', swatch: palette.tint.archive, bytes: 2 });
  });
});
