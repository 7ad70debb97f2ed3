import { describe, expect, it } from 'vitest';
import { diskSlices, junkBySafety } from './chart';

describe('the disk donut', () => {
  const groups = [
    { items: [{ bytes: 30, safety: 'safe' as const }, { bytes: 10, safety: 'review' as const }] },
    { items: [{ bytes: 5, safety: 'protected' as const }, { bytes: 20, safety: 'safe' as const }] },
  ];

  it('splits the used bytes into the junk by safety and the rest, in order, then free', () => {
    const slices = diskSlices({ total: 1500, used: 1000, free: 500 }, junkBySafety(groups));
    expect(slices.map((s) => [s.name, s.value, s.tone ?? null])).toEqual([
      ['Safe to clean', 50, 'good'], ['Review', 10, 'warn'], ['Protected', 5, 'muted'],
      ['Everything else', 935, null], ['Free', 500, 'free'],
    ]);
  });

  it('adds up to the whole disk, the blocks kept for the system a slice of their own', () => {
    const volume = { total: 271e9, used: 33.7e9, free: 69e9 };
    const slices = diskSlices(volume, junkBySafety(groups));
    expect(slices.map((s) => s.name)).toEqual(['Safe to clean', 'Review', 'Protected', 'Everything else', 'Kept for the system', 'Free']);
    expect(slices.reduce((sum, s) => sum + (s.value ?? 0), 0)).toBeCloseTo(volume.total, -3);
    expect(slices.find((s) => s.name === 'Kept for the system')?.value).toBeCloseTo(168.3e9, -3);
  });

  it.each([
    ['no junk found', [], ['Everything else', 'Free']],
    ['only safe junk', [{ items: [{ bytes: 9, safety: 'safe' as const }] }], ['Safe to clean', 'Everything else', 'Free']],
  ])('drops empty slices: %s', (_, found, names) => {
    expect(diskSlices({ total: 110, used: 100, free: 10 }, junkBySafety(found)).map((s) => s.name)).toEqual(names);
  });

  it('never draws a negative rest when the junk outgrows what the volume reports as used', () => {
    const slices = diskSlices({ total: 10, used: 10, free: 0 }, { safe: 40, review: 0, protected: 0 });
    expect(slices.map((s) => s.name)).toEqual(['Safe to clean']);
  });
});
