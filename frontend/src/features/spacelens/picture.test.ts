import { afterEach, describe, expect, it, vi } from 'vitest';
import { giveBackHoverCopy, takeHoverCopy } from './picture';

afterEach(() => vi.unstubAllGlobals());

describe('hover copies handed from map to map', () => {
  it('a map takes the copy the last one gave back, once, and a new canvas when there is none', () => {
    const made: object[] = [];
    vi.stubGlobal('document', { createElement: (tag: string) => (made.push({ tag }), made[made.length - 1]) });
    const first = takeHoverCopy();
    expect(made).toEqual([{ tag: 'canvas' }]);
    giveBackHoverCopy(first);
    giveBackHoverCopy(first);
    giveBackHoverCopy(null);
    expect(takeHoverCopy()).toBe(first);
    // Given back once, taken once: the next map gets a canvas of its own.
    expect(takeHoverCopy()).not.toBe(first);
    expect(made).toHaveLength(2);
  });
});
