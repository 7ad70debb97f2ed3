import { describe, expect, it } from 'vitest';
import { nextTick, snap, ticks } from './slider_steps';

describe('slider steps', () => {
  it('snaps into the range and steps between at most ten stops', () => {
    expect(snap(13, 10, 1000, 10)).toBe(10);
    expect(snap(2000, 10, 1000, 10)).toBe(1000);
    const stops = ticks(30, 1095, 30);
    expect(stops.length).toBeLessThanOrEqual(10);
    expect(stops[0]).toBe(30);
    expect(nextTick(30, stops, -1)).toBe(30);
    expect(nextTick(stops[stops.length - 1], stops, 1)).toBe(stops[stops.length - 1]);
    expect(nextTick(365, stops, 1)).toBeGreaterThan(365);
  });
});
