import { describe, expect, it } from 'vitest';
import type { DisplayGroup, DisplayItem } from '../cleanup/groups';
import { junkFigures } from './figures';

const item = (path: string, bytes: number, safety: DisplayItem['safety']): DisplayItem => ({ path, name: path, bytes, safety, why: null });
const group = (key: string, shelf: DisplayGroup['shelf'], items: DisplayItem[]): DisplayGroup =>
  ({ key, shelf, label: key, note: '', icon: '', bytes: 0, items });

describe('junkFigures', () => {
  it('splits the report by safety, the selected safe bytes apart, and finds the developer shelf', () => {
    const groups = [
      group('caches', 'system', [item('/c1', 10, 'safe'), item('/c2', 5, 'safe'), item('/r', 7, 'review')]),
      group('xcode', 'developer', [item('/d', 100, 'review'), item('/s', 3, 'safe'), item('/p', 40, 'protected')]),
      group('docker', 'developer', [item('/m', 50, 'review')]),
    ];
    expect(junkFigures(groups, new Set(['/c1', '/s', '/r']))).toEqual({
      safe: 18, safeSelected: 13, review: 157, protected: 40, protectedCount: 1, developerReview: 150, developerGroup: 'xcode',
    });
  });
});
