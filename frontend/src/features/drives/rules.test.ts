import { describe, expect, it } from 'vitest';
import { deletionStatus } from './rules';

describe('deletionStatus', () => {
  it.each([
    [{ deleted: ['a', 'b'], failed: [], message: null }, '2 snapshots deleted, confirmed by listing them again.', 2],
    [{ deleted: [], failed: ['a', 'b'], message: 'Cancelled. Deleting snapshots needs an administrator\'s approval.' },
      'Nothing was deleted. 2 snapshots are still there. Cancelled. Deleting snapshots needs an administrator\'s approval.', 1],
    [{ deleted: ['a'], failed: ['b'], message: null }, '1 snapshot deleted, confirmed by listing them again. 1 snapshot is still there.', 2],
  ])('%o', (r, first, lines) => {
    const out = deletionStatus({ ...r, freeBefore: 1e9, freeAfter: 2e9 });
    expect(out[0]).toBe(first);
    expect(out).toHaveLength(lines);
  });
});
