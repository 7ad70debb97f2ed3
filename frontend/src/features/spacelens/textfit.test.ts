import { describe, expect, it } from 'vitest';
import { fitEnd, fitMiddle, type Measurer } from './textfit';

// Every character is 10 px wide except "…", 6 px, so fits are easy to reckon.
function ruler(font: string): Measurer & { calls: number } {
  const m = {
    font, calls: 0,
    measureText(text: string) {
      m.calls++;
      return { width: Array.from(text).reduce((w, c) => w + (c === '…' ? 6 : 10), 0) };
    },
  };
  return m;
}

describe('text fitting', () => {
  it.each([
    ['Documents', 90, 'Documents'],
    ['Documents', 89, 'Document…'], ['Documents', 85, 'Documen…'],
    ['Documents', 16, 'D…'],
    ['Documents', 15, null],
    ['Documents', 0, null],
  ])('end fit of %s into %i px: %s', (text, width, out) => expect(fitEnd(ruler('a'), text, width)).toBe(out));

  it.each([
    ['Documents', 90, 'Documents'],
    ['Documents', 66, 'Doc…nts'],
    ['Documents', 26, 'D…s'],
    ['Documents', 25, null],
    ['Documents', 5, null],
  ])('middle fit of %s into %i px: %s', (text, width, out) => expect(fitMiddle(ruler('b'), text, width)).toBe(out));

  it('measures a text once per font', () => {
    const m = ruler('c');
    fitEnd(m, 'Library', 20);
    const first = m.calls;
    fitEnd(m, 'Library', 20);
    expect(m.calls).toBe(first);
  });
});
