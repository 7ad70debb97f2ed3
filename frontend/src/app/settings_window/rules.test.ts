import { describe, expect, it } from 'vitest';
import { addEntry } from './rules';

describe('settings rules', () => {
  it('adds a trimmed entry once and refuses blanks', () => {
    const once = addEntry([], ' ~/Movies ');
    expect(once).toEqual(['~/Movies']);
    expect(addEntry(once!, '~/Movies')).toBeNull();
    expect(addEntry(once!, '   ')).toBeNull();
  });
});
