import { describe, expect, it } from 'vitest';
import type { CloudFolder } from '../../ipc/types';
import { outcomeOf, preselected, shortName } from './rows';

const NOW = 1_800_000_000;
const folder = (id: CloudFolder['id'], evictable: boolean, ages: number[]): CloudFolder => ({
  id, name: id, root: `/r/${id}`, localBytes: 1, localFiles: ages.length, cloudFiles: 0, cloudBytes: 0, evictable,
  largest: ages.map((days, i) => ({ path: `/r/${id}/f${i}`, bytes: 10, modified: NOW - days * 86400 })),
});

describe('cloud rows', () => {
  it('picks month-old files of evictable providers only', () => {
    expect(preselected([folder('icloud', true, [29, 31]), folder('dropbox', false, [90])], NOW)).toEqual(['/r/icloud/f1']);
  });
  it.each([['Google Drive — me@example.com', 'Google Drive'], ['Dropbox', 'Dropbox'], ['pCloud-Drive', 'pCloud-Drive']])(
    'short name of %s', (name, short) => expect(shortName(name)).toBe(short));
  it('sums what was freed and keeps the messages of failures', () => {
    const o = outcomeOf([{ path: 'a', ok: true, message: null, bytesFreed: 5 }, { path: 'b', ok: false, message: null, bytesFreed: 0 },
      { path: 'c', ok: true, message: null, bytesFreed: 0 }]);
    expect(o).toEqual({ released: 2, bytes: 5, failed: ['It could not be released.'], releasedPaths: ['a', 'c'] });
  });
});
