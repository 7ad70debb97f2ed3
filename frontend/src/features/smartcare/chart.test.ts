import { describe, expect, it } from 'vitest';
import { diskSlices, junkBySafety } from './chart';

describe('the disk donut', () => {
  const groups = [
    { items: [{ bytes: 30, safety: 'safe' as const }, { bytes: 10, safety: 'review' as const }] },
    { items: [{ bytes: 5, safety: 'protected' as const }, { bytes: 20, safety: 'safe' as const }] },
  ];

  it('splits the used bytes into the junk by safety and the rest, in order, then free', () => {
    const slices = diskSlices({ used: 1000, free: 500 }, junkBySafety(groups));
    expect(slices.map((s) => [s.name, s.value, s.tone ?? null])).toEqual([
      ['Safe to clean', 50, 'good'], ['Review', 10, 'warn'], ['Protected', 5, 'muted'],
      ['Everything else', 935, null], ['Free', 500, 'free'],
    ]);
  });

  it.each([
    ['no junk found', [], ['Everything else', 'Free']],
    ['only safe junk', [{ items: [{ bytes: 9, safety: 'safe' as const }] }], ['Safe to clean', 'Everything else', 'Free']],
  ])('drops empty slices: %s', (_, found, names) => {
    expect(diskSlices({ used: 100, free: 10 }, junkBySafety(found)).map((s) => s.name)).toEqual(names);
  });

  it('never draws a negative rest when the junk outgrows what the volume reports as used', () => {
    const slices = diskSlices({ used: 10, free: 0 }, { safe: 40, review: 0, protected: 0 });
    expect(slices.map((s) => s.name)).toEqual(['Safe to clean']);
  });
});
