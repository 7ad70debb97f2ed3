import { describe, expect, it } from 'vitest';
import { deletionStatus, trashPlan } from './rules';

describe('trashPlan', () => {
  it('sends every entry of the Trash with the identity it was listed with, and none where it had none', () => {
    const drive = { trashItems: [{ path: '/media/s/.Trash-1000/files/a', bytes: 5, identity: '2065:12' }, { path: '/media/s/.Trash-1000/files/b', bytes: 0 }] };
    expect(trashPlan(drive)).toStrictEqual([
      { path: '/media/s/.Trash-1000/files/a', bytes: 5, category: 'Trash', identity: '2065:12' },
      { path: '/media/s/.Trash-1000/files/b', bytes: 0, category: 'Trash' },
    ]);
  });
});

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
