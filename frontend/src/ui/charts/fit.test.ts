import { describe, expect, it } from 'vitest';
import { BREAK_GAIN, captionBreaks, fitCentre, stackScale, type Box } from './fit';

// A face of fixed advance, so every width below can be worked out by hand.
const mono = (text: string) => text.length * 6;

// Every corner of the stack (the far side of a disc), set at `scale` and centred on the middle, as its distance from the middle.
function reaches(rows: readonly Box[], scale: number): number[] {
  const total = rows.reduce((sum, r) => sum + r.height, 0);
  let top = -total / 2;
  return rows.flatMap((r) => {
    const out = (r.round ? [Math.abs(top + r.width / 2) + r.width / 2]
      : [Math.hypot(r.width / 2, top), Math.hypot(r.width / 2, top + r.height)]).map((d) => d * scale);
    top += r.height;
    return out;
  });
}

const glyph = { width: 44, height: 50, round: true };
const figure = (text: string) => ({ width: text.length * 17, height: 36 });

describe('centre text in a ring chart\'s hole', () => {
  it('scales a stack only as far as its widest far corner needs', () => {
    // One row 80 wide and 60 high: its corners lie hypot(40, 30) = 50 from the middle.
    expect(stackScale(100, [{ width: 80, height: 60 }])).toBe(1);
    expect(stackScale(50, [{ width: 80, height: 60 }])).toBeCloseTo(1);
    expect(stackScale(25, [{ width: 80, height: 60 }])).toBeCloseTo(0.5);
    // Two rows: the narrow one on top reaches hypot(10, 40) ≈ 41.2, the wide one below hypot(40, 40) ≈ 56.6.
    expect(stackScale(40, [{ width: 20, height: 40 }, { width: 80, height: 40 }])).toBeCloseTo(40 / Math.hypot(40, 40));
    // The mark is a disc: alone, it reaches only its own radius from the middle, where its box's corners reach √2 times as far.
    expect(stackScale(20, [{ width: 40, height: 40, round: true }])).toBe(1);
    expect(stackScale(20, [{ width: 40, height: 40 }])).toBeCloseTo(1 / Math.SQRT2);
    // Above a 20-high line, a disc of 40 is centred 10 above the middle and reaches 30.
    expect(stackScale(30, [{ width: 40, height: 40, round: true }, { width: 0, height: 20 }])).toBe(1);
    expect(stackScale(15, [{ width: 40, height: 40, round: true }, { width: 0, height: 20 }])).toBeCloseTo(0.5);
    expect(stackScale(0, [{ width: 1, height: 1 }])).toBe(0);
    expect(stackScale(10, [])).toBe(1);
  });

  it('offers the caption whole, then broken at each space', () => {
    expect(captionBreaks('cleaned, verified')).toEqual([['cleaned, verified'], ['cleaned,', 'verified']]);
    expect(captionBreaks('known  malware found')).toEqual([
      ['known malware found'], ['known', 'malware found'], ['known malware', 'found']]);
    expect(captionBreaks('safe')).toEqual([['safe']]);
  });

  it.each([
    // hole radius, mark, figure, caption, the lines it is set in, and whether the stack had to shrink
    { hole: 150, mark: true, value: '1.70 MB', caption: 'cleaned, verified', lines: ['cleaned, verified'], shrinks: false },
    // The phrase on one line is 102 wide at the stack's foot; broken, its foot is 48 wide and stands larger.
    { hole: 58, mark: true, value: '1.70 MB', caption: 'cleaned, verified', lines: ['cleaned,', 'verified'], shrinks: true },
    // The foot of a circle is narrow: the short word goes last.
    { hole: 58, mark: true, value: '1', caption: 'known malware found', lines: ['known malware', 'found'], shrinks: true },
    // Broken, these would stand only a few per cent larger: the phrase stays whole.
    { hole: 58, mark: false, value: 'None', caption: 'known malware found', lines: ['known malware found'], shrinks: true },
    { hole: 58, mark: true, value: '803 KB', caption: 'on this computer', lines: ['on this', 'computer'], shrinks: true },
    { hole: 120, mark: false, value: '63%', caption: 'of Macintosh HD used', lines: ['of Macintosh HD used'], shrinks: false },
    { hole: 20, mark: true, value: '', caption: '', lines: [], shrinks: true },
  ])('in a hole of $hole: "$caption" under "$value"', ({ hole, mark, value, caption, lines, shrinks }) => {
    const head = [...(mark ? [glyph] : []), ...(value ? [figure(value)] : [])];
    const fit = fitCentre(hole, head, caption, 15, mono);
    expect(fit.lines).toEqual(lines);
    const rows = [...head, ...fit.lines.map((l) => ({ width: mono(l), height: 15 }))];
    const far = Math.max(...reaches(rows, fit.scale));
    // Nothing crosses the ring, and a shrunk stack is as large as the hole allows: a corner touches it.
    expect(far).toBeLessThanOrEqual(hole + 1e-9);
    if (shrinks) {
      expect(fit.scale).toBeLessThan(1);
      expect(far).toBeCloseTo(hole, 6);
    } else {
      expect(fit.scale).toBe(1);
    }
    // No break would have stood larger, nor one line BREAK_GAIN times smaller.
    const scaleOf = (way: string[]) => stackScale(hole, [...head, ...way.map((l) => ({ width: mono(l), height: 15 }))]);
    const [whole, ...broken] = caption ? captionBreaks(caption) : [[]];
    for (const way of broken) expect(scaleOf(way)).toBeLessThanOrEqual(fit.scale * (fit.lines.length === 1 ? BREAK_GAIN : 1) + 1e-9);
    if (fit.lines.length > 1) expect(fit.scale).toBeGreaterThan(scaleOf(whole) * BREAK_GAIN);
  });
});
