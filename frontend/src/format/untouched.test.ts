import { describe, expect, it } from 'vitest';
import { untouchedText } from './untouched';

describe('untouched text', () => {
  it.each([[365, '1 year'], [390, '1.1 years'], [1095, '3 years'], [330, '330 days'], [730, '2 years']])(
    'untouched for %i reads %s', (days, text) => {
      expect(untouchedText(days)).toBe(text);
    });
});
