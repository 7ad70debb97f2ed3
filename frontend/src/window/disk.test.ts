import { describe, expect, it } from 'vitest';
import { divideDisk, freeShare, keptText, usedText } from './disk';

const GB = 1e9;

describe('divideDisk', () => {
  it.each([
    // Root's reserve: 271 GB of which 33.7 used, 69 free to the user, the rest kept.
    { v: { total: 271 * GB, used: 33.7 * GB, free: 69 * GB }, kept: 168.3 * GB },
    // A file system that keeps nothing back (macOS, vfat, a tmpfs).
    { v: { total: 100, used: 60, free: 40 }, kept: 0 },
    // Figures that overlap (a file system whose used counts its purgeable space) never give a negative part.
    { v: { total: 100, used: 80, free: 40 }, kept: 0 },
    { v: { total: 100, used: 0, free: 200 }, kept: 0 },
    { v: { total: 0, used: 0, free: 0 }, kept: 0 },
  ])('adds used, kept and free up to the total for $v', ({ v, kept }) => {
    const d = divideDisk(v);
    expect(d.used + d.kept + d.free).toBeCloseTo(d.total, 0);
    expect(d.kept).toBeCloseTo(kept, 0);
    expect(Math.min(d.used, d.kept, d.free)).toBeGreaterThanOrEqual(0);
    expect(d.free).toBe(Math.min(v.free, v.total));
  });

  it('keeps what the user can write as the free share, whatever is kept', () => {
    expect(freeShare({ total: 200, used: 20, free: 60 })).toBeCloseTo(0.3);
    expect(freeShare({ total: 0, used: 0, free: 0 })).toBe(0);
  });
});

describe('the texts', () => {
  it.each([
    [{ total: 271 * GB, used: 33.7 * GB, free: 69 * GB }, '33.7 GB of 271 GB used and 168 GB kept for the system'],
    [{ total: 500 * GB, used: 100 * GB, free: 400 * GB }, '100 GB of 500 GB used'],
  ])('names the kept blocks where there are any: %o', (v, text) => {
    expect(usedText(v)).toBe(text);
  });

  it('says nothing of a reserve that is not there', () => {
    expect(keptText(divideDisk({ total: 10, used: 5, free: 5 }))).toBeNull();
    expect(keptText(divideDisk({ total: 10 * GB, used: 5 * GB, free: 4 * GB }))).toBe('1.00 GB kept for the system');
  });
});
