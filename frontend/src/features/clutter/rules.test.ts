import { describe, expect, it } from 'vitest';
import type { DupeGroup, SimilarGroup } from '../../ipc';
import {
  ageBadge, ageText, clutterItems, clutterWorth, defaultPicks, filterLabel, identitiesOf, lastTouch, shownRows, sortedEyebrow,
  tickedKinds, withoutDone,
  type Findings, type Row,
} from './rules';

const NOW = 2_000_000_000;
const DAY = 86_400;

const row = (path: string, alloc: number, mtime = NOW - 10 * DAY): Row => ({
  id: 1, name: path.split('/').pop()!, path, alloc, mtime, dirs: 0, hasChildren: false,
});
const copy = (path: string, mtime: number, reclaimable = 100) =>
  ({ id: 1, path, alloc: 100, logical: 100, mtime, isClone: reclaimable === 0, reclaimable });
const dupes = (...files: DupeGroup['files']): DupeGroup => ({ hash: 'h', size: 100, files, reclaimable: 100 });
const shot = (path: string, best = false, bytes = 10) =>
  ({ path, bytes, width: 4, height: 3, modified: 1, best, why: best ? 'The sharpest of these.' : null, sharpness: 1, exposure: 1, pair: null });
const lookalikes = (...files: SimilarGroup['files']): SimilarGroup => ({ files, spare: 0 });
const findings = (f: Partial<Findings>): Findings => ({ large: [], downloads: [], dupes: [], similar: [], ...f });
const picks = (f: Partial<Findings>) => [...defaultPicks(findings(f), NOW)].sort();

describe('defaultPicks', () => {
  it('ticks the older copies that free something and keeps the newest', () => {
    expect(picks({ dupes: [dupes(copy('/a', 5), copy('/b', 9), copy('/c', 1, 0), copy('/d', 2))] })).toEqual(['/a', '/d']);
  });
  it('keeps the first copy when all share one time', () => {
    expect(picks({ dupes: [dupes(copy('/x', 7), copy('/y', 7), copy('/z', 7))] })).toEqual(['/y', '/z']);
  });
  it('ticks lookalikes that are not kept, and keeps the first of a group without a best', () => {
    expect(picks({ similar: [lookalikes(shot('/p1', true), shot('/p2'), shot('/p3'))] })).toEqual(['/p2', '/p3']);
    expect(picks({ similar: [lookalikes(shot('/q1'), shot('/q2'))] })).toEqual(['/q2']);
  });
  it('never lets one rule tick what another keeps, so no group is ticked whole', () => {
    // /k is the copy the duplicate group keeps and a lookalike that is not best; /b is best of its lookalikes.
    const f = { dupes: [dupes(copy('/k', 9), copy('/b', 1))], similar: [lookalikes(shot('/s', true), shot('/k')), lookalikes(shot('/b', true), shot('/t'))] };
    expect(picks(f)).toEqual(['/t']);
  });
  it.each([
    ['/Downloads/Old.dmg', NOW - 8 * DAY, true],
    ['/Downloads/Old.PKG', NOW - 30 * DAY, true],
    ['/Downloads/New.dmg', NOW - 2 * DAY, false],
    ['/Downloads/Old.zip', NOW - 30 * DAY, false],
    ['/Downloads/tool_1.2_amd64.deb', NOW - 30 * DAY, true],
    ['/Downloads/tool-1.2.x86_64.rpm', NOW - 30 * DAY, true],
  ])('download %s is ticked: %s', (path, mtime, ticked) => {
    expect(picks({ downloads: [row(path, 5, mtime)] })).toEqual(ticked ? [path] : []);
  });
  it('never ticks large files', () => {
    expect(picks({ large: [row('/big.mov', 9e9, 1)] })).toEqual([]);
  });
});

describe('the results headline', () => {
  const f = findings({
    large: [row('/big.mov', 80e6)],
    downloads: [row('/Downloads/Old.dmg', 5), row('/Downloads/notes.txt', 5)],
    dupes: [dupes(copy('/a', 5), copy('/b', 9))],
    similar: [lookalikes(shot('/p1', true), shot('/p2'))],
  });
  it.each([
    [['/a'], 'extra copies, keeping the best of each'],
    [['/a', '/p2'], 'extra copies and lookalikes, keeping the best of each'],
    [['/a', '/p2', '/Downloads/Old.dmg'], 'extra copies, lookalikes and old installers, keeping the best of each'],
    [['/Downloads/Old.dmg'], 'old installers'],
    [['/Downloads/notes.txt', '/big.mov'], 'downloads and large files'],
    [['/nowhere'], ''],
  ])('names what is ticked: %j', (picked, words) => {
    expect(tickedKinds(f, new Set(picked))).toBe(words);
  });
  it('says which folder was sorted', () => {
    expect(sortedEyebrow('Home folder')).toBe('Sorted your home folder');
    expect(sortedEyebrow('Downloads')).toBe('Sorted Downloads');
  });
});

describe('clutterItems', () => {
  it('sends a file that is both large and a copy once, as a copy', () => {
    const items = clutterItems(findings({ large: [row('/m.mov', 80e6)], dupes: [dupes(copy('/m.mov', 1, 70e6), copy('/n.mov', 2))] }));
    expect(items.get('/m.mov')).toEqual({ path: '/m.mov', bytes: 70e6, category: 'Duplicates' });
    expect(items.size).toBe(2);
  });
  it('sends each item with the identity of the kind it goes as, and none where that kind has none', () => {
    const items = clutterItems(findings({
      large: [row('/m.mov', 80e6), row('/w.mov', 80e6), row('/big.iso', 90e6)],
      downloads: [row('/Downloads/a.dmg', 5), row('/Downloads/b.zip', 5)],
      dupes: [dupes({ ...copy('/m.mov', 1, 70e6), identity: '1:20' }, copy('/w.mov', 2))],
      similar: [lookalikes({ ...shot('/p.jpg'), identity: '1:30' }, shot('/q.jpg'))],
      identities: { '/m.mov': '1:10', '/w.mov': '1:11', '/big.iso': '1:12', '/Downloads/a.dmg': '1:13' },
    }));
    expect(Object.fromEntries([...items].map(([path, item]) => [path, item.identity]))).toStrictEqual({
      '/m.mov': '1:20', '/w.mov': undefined, '/big.iso': '1:12', '/p.jpg': '1:30', '/q.jpg': undefined,
      '/Downloads/a.dmg': '1:13', '/Downloads/b.zip': undefined,
    });
    // Left out rather than sent empty.
    expect(items.get('/Downloads/b.zip')).toStrictEqual({ path: '/Downloads/b.zip', bytes: 5, category: 'Downloads' });
    expect(items.get('/m.mov')).toStrictEqual({ path: '/m.mov', bytes: 70e6, category: 'Duplicates', identity: '1:20' });
  });
});

describe('identitiesOf', () => {
  it.each([
    ['one per path in order', [{ identity: '1:1' }, { identity: '1:2' }], { '/a': '1:1', '/b': '1:2' }],
    ['a path that could not be examined has none', [{}, { identity: '1:2' }], { '/b': '1:2' }],
    ['an answer short of the paths names only those it has', [{ identity: '1:1' }], { '/a': '1:1' }],
  ])('%s', (_, verdicts, expected) => {
    expect(identitiesOf(['/a', '/b'], verdicts)).toStrictEqual(expected);
  });
});

describe('ages', () => {
  it.each([
    [{ '/f': NOW - 800 * DAY }, NOW - 900 * DAY, 'Not opened in 2 years'],
    [{ '/f': null }, NOW - 400 * DAY, 'Unchanged for a year'],
    [{}, NOW - 200 * DAY, 'Unchanged for 6 months'],
    [{ '/f': NOW - 10 * DAY }, NOW - 900 * DAY, null],
    [{}, 0, null],
  ])('badge with last use %j and mtime %d', (lastUsed, mtime, badge) => {
    expect(ageBadge(lastTouch(row('/f', 1, mtime), lastUsed), NOW)).toBe(badge);
  });
  it('reads the filter and the age texts apart', () => {
    expect(filterLabel(365)).toBe('1 year');
    expect(ageText(365)).toBe('a year');
    expect(ageText(730)).toBe('2 years');
    expect(filterLabel(0)).toBe('Any time');
    expect(ageText(90)).toBe('90 days');
  });
  it('filters rows by their last touch', () => {
    const rows = [row('/old', 1, NOW - 800 * DAY), row('/new', 1, NOW - 5 * DAY)];
    expect(shownRows(rows, 730, {}, NOW).map((r) => r.path)).toEqual(['/old']);
    expect(shownRows(rows, 730, { '/old': NOW - DAY }, NOW)).toEqual([]);
    expect(shownRows(rows, 0, {}, NOW)).toHaveLength(2);
  });
});

describe('clutterWorth and what is left', () => {
  it('adds copies, lookalikes, year-old large files and installers', () => {
    const f = findings({
      large: [row('/old.mov', 100e6, NOW - 400 * DAY), row('/new.mov', 60e6)],
      downloads: [row('/D/a.dmg', 7e6), row('/D/b.zip', 9e6)],
      dupes: [{ ...dupes(copy('/x', 1), copy('/y', 2)), reclaimable: 5e6 }],
      similar: [{ ...lookalikes(shot('/p', true), shot('/q')), spare: 3e6 }],
    });
    expect(clutterWorth({ ...f, lastUsed: {} }, NOW)).toBe(100e6 + 7e6 + 5e6 + 3e6);
  });
  it('drops removed paths and groups left with one file', () => {
    const f = findings({
      dupes: [dupes(copy('/x', 1), copy('/y', 2), copy('/z', 3)), dupes(copy('/u', 1), copy('/v', 2))],
      similar: [lookalikes(shot('/p', true), shot('/q', false, 40), shot('/r', false, 60))],
      downloads: [row('/D/a.dmg', 7)],
    });
    const left = withoutDone(f, new Set(['/x', '/v', '/q', '/D/a.dmg']));
    expect(left.dupes.map((g) => g.files.map((d) => d.path))).toEqual([['/y', '/z']]);
    expect(left.dupes[0].reclaimable).toBe(100);
    expect(left.similar[0].spare).toBe(60);
    expect(left.downloads).toEqual([]);
  });
});
