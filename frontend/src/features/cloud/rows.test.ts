import { describe, expect, it } from 'vitest';
import type { CloudFolder } from '../../ipc/types';
import { outcomeOf, preselected, providerText, selectionNote, shortName } from './rows';

const NOW = 1_800_000_000;
const folder = (id: CloudFolder['id'], evictable: boolean, ages: number[]): CloudFolder => ({
  id, name: id, root: `/r/${id}`, localBytes: 1, localFiles: ages.length, cloudFiles: 0, cloudBytes: 0, evictable,
  largest: ages.map((days, i) => ({ path: `/r/${id}/f${i}`, bytes: 10, modified: NOW - days * 86400 })),
});

describe('cloud rows', () => {
  it.each([
    ['an iCloud folder that can release', folder('icloud', true, [1]), /Remove Local Copy keeps the file in the cloud/],
    ['an iCloud folder copied where no iCloud program runs', folder('icloud', false, [1]),
      /No iCloud program runs on this computer, so nothing here keeps this folder in step with iCloud/],
    ['another provider', folder('dropbox', false, [1]), /dropbox keeps its files in step through its own program/],
  ])('says what %s holds and allows', (_, p, text) => {
    expect(providerText(p)).toMatch(text);
    if (!p.evictable) expect(providerText(p)).not.toMatch(/Remove Local Copy/);
  });

  it('picks month-old files of evictable providers only', () => {
    expect(preselected([folder('icloud', true, [29, 31]), folder('dropbox', false, [90])], NOW)).toEqual(['/r/icloud/f1']);
  });
  it.each([['Google Drive — me@example.com', 'Google Drive'], ['Dropbox', 'Dropbox'], ['pCloud-Drive', 'pCloud-Drive']])(
    'short name of %s', (name, short) => expect(shortName(name)).toBe(short));
  it.each([
    { name: 'files picked', providers: [folder('icloud', true, [40])], picked: ['/r/icloud/f0'],
      note: '5 MB has not changed in a month and can live in the cloud only too.' },
    { name: 'only recent files', providers: [folder('icloud', true, [2]), folder('dropbox', false, [29])], picked: [],
      note: 'Everything here changed recently, so none of it is ticked.' },
    { name: 'an old file Quindle cannot release', providers: [folder('dropbox', false, [730])], picked: [],
      note: 'What has not changed in a month is kept by dropbox, which Quindle cannot release, so none of it is ticked.' },
    { name: 'old files of two such providers', providers: [folder('dropbox', false, [90]), folder('onedrive', false, [31]), folder('box', false, [1])],
      picked: [], note: 'What has not changed in a month is kept by dropbox and onedrive, which Quindle cannot release, so none of it is ticked.' },
    { name: 'recent files of providers Quindle cannot release', providers: [folder('dropbox', false, [2]), folder('onedrive', false, [5])],
      picked: [], note: 'Quindle cannot release what dropbox and onedrive keep, so none of it is ticked.' },
    { name: 'old files unticked by hand', providers: [folder('icloud', true, [90])], picked: [], note: 'None of it is ticked.' },
  ])('says what is ticked and why: $name', ({ providers, picked, note }) => {
    expect(selectionNote(providers, new Set(picked), '5 MB', NOW)).toBe(note);
  });
  it('sums what was freed and keeps the messages of failures', () => {
    const o = outcomeOf([{ path: 'a', ok: true, message: null, bytesFreed: 5 }, { path: 'b', ok: false, message: null, bytesFreed: 0 },
      { path: 'c', ok: true, message: null, bytesFreed: 0 }]);
    expect(o).toEqual({ released: 2, bytes: 5, failed: ['It could not be released.'], releasedPaths: ['a', 'c'] });
  });
});
