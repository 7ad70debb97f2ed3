import { afterEach, describe, expect, it, vi } from 'vitest';
import { giveBackCanvas, takeCanvas, type MapCanvas } from './picture';

afterEach(() => vi.unstubAllGlobals());

describe('canvases handed from map to map', () => {
  it.each<[MapCanvas, MapCanvas]>([['picture', 'copy'], ['copy', 'picture']])(
    'a map takes the %s the last one gave back, once, and a new canvas when there is none', (kind, other) => {
    const made: object[] = [];
    vi.stubGlobal('document', { createElement: (tag: string) => (made.push({ tag }), made[made.length - 1]) });
    const first = takeCanvas(kind);
    expect(made).toEqual([{ tag: 'canvas' }]);
    giveBackCanvas(kind, first);
    giveBackCanvas(kind, first);
    giveBackCanvas(kind, null);
    // A picture is never handed on as a hover copy, nor a copy as a picture.
    expect(takeCanvas(other)).not.toBe(first);
    expect(takeCanvas(kind)).toBe(first);
    // Given back once, taken once: the next map gets a canvas of its own.
    expect(takeCanvas(kind)).not.toBe(first);
    expect(made).toHaveLength(3);
  });
});
