import { describe, expect, it } from 'vitest';
import { LIGHTS_BLUR_PX, blurredFade, lightStyle, roomLights } from './room_lights';

describe('the backdrop lights', () => {
  it('sit where the backdrop placed them: sizes in viewport units, right and bottom from the room', () => {
    const [a, b, c] = roomLights(1440, 900, 1440, 900);
    const box = (l: typeof a) => [l.cx - l.rx, l.cy - l.ry, l.cx + l.rx, l.cy + l.ry].map((n) => Math.round(n * 100) / 100);
    expect(box(a)).toEqual([-259.2, -432, 748.8, 576]);            // 70vw at left -18vw, top -30vw
    expect(box(b)).toEqual([1440 - 576, 90, 1440 + 288, 90 + 864]); // 60vw at right -20vw, top 10vh
    expect(box(c)).toEqual([360, 900 - 259.2, 1080, 900 + 316.8]);  // 50vw by 40vw at left 25vw, bottom -22vw
    expect([a, b, c].map((l) => [l.colour, l.opacity])).toEqual([['--mod-b', 0.75], ['--mod-c', 0.55], ['--mod-accent', 0.28]]);
    // the room's own box, not the viewport, places right and bottom
    const [, b2, c2] = roomLights(1440, 900, 1000, 700);
    expect([b2.cx + b2.rx, c2.cy + c2.ry].map(Math.round)).toEqual([1000 + 288, 700 + 317]);
  });

  it('blur the fade as a Gaussian does', () => {
    const R = 500;
    const s = LIGHTS_BLUR_PX;
    const cases: [string, number, number, number][] = [
      // on the slope the blur moves a point out by the circle's curvature, s squared over twice the distance
      ['on the slope', 250, 0, 1 - (250 + (s * s) / 500) / R],
      ['on the slope, other axis', 0, -250, 1 - (250 + (s * s) / 500) / R],
      // the peak loses the mean distance of a 2-D Gaussian, s times the root of pi over 2
      ['at the centre', 0, 0, 1 - (s * Math.sqrt(Math.PI / 2)) / R],
      ['past the reach', R + 3.2 * s, 0, 0],
    ];
    for (const [what, x, y, want] of cases) expect(blurredFade(x, y, R, R, s), what).toBeCloseTo(want, 2);
    // the edge is softened: some light spills past it, taken from just inside it
    expect(blurredFade(R + s, 0, R, R, s)).toBeGreaterThan(0.001);
    expect(blurredFade(R - s, 0, R, R, s)).toBeLessThan(s / R);
  });

  it('draw each light in a box grown by the blur, clear at its end, in its module colour', () => {
    const [a] = roomLights(1440, 900, 1440, 900);
    const style = lightStyle(a);
    const grow = 3 * LIGHTS_BLUR_PX;
    expect([style.left, style.top, style.width, style.height])
      .toEqual([`${-259.2 - grow}px`, `${-432 - grow}px`, `${1008 + 2 * grow}px`, `${1008 + 2 * grow}px`]);
    const stops = [...style.background.matchAll(/color-mix\(in srgb, var\((--[a-z-]+)\) ([\d.]+)%, transparent\) ([\d.]+)%/g)];
    expect(stops.length).toBe(41);
    expect(new Set(stops.map((m) => m[1]))).toEqual(new Set(['--mod-b']));
    const alphas = stops.map((m) => Number(m[2]) / 100);
    expect(alphas[0]).toBeCloseTo(0.75 * blurredFade(0, 0, a.rx, a.ry, LIGHTS_BLUR_PX), 3);
    expect(alphas.at(-1)).toBe(0);
    expect(stops.at(-1)?.[3]).toBe('100');
    // falling all the way out
    expect(alphas.every((v, n) => n === 0 || v <= alphas[n - 1])).toBe(true);
  });
});
