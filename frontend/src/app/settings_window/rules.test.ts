import { describe, expect, it } from 'vitest';
import { addEntry, nextTick, snap, ticks, untouchedText } from './rules';

describe('settings rules', () => {
  it.each([[365, '1 year'], [390, '1.1 years'], [1095, '3 years'], [330, '330 days'], [730, '2 years']])(
    'untouched for %i reads %s', (days, text) => {
      expect(untouchedText(days)).toBe(text);
    });

  it('adds a trimmed entry once and refuses blanks', () => {
    const once = addEntry([], ' ~/Movies ');
    expect(once).toEqual(['~/Movies']);
    expect(addEntry(once!, '~/Movies')).toBeNull();
    expect(addEntry(once!, '   ')).toBeNull();
  });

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
