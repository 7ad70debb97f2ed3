import { describe, expect, it } from 'vitest';
import type { DevTool, JunkGroup, QuickScanResult } from '../../ipc';
import { formatBytes as b } from '../../format';
import {
  adjustReport, buildGroups, cleanRequest, leftLabel, cleanSteps, defaultSelection, groupBytes, groupDisposition, headerNote, scanSteps,
  selectableBytes, selectedBytes, shelfOf, shelfSummary, toolNote, whyParts,
} from './groups';

const item = (path: string, bytes: number, over: Partial<JunkGroup['items'][number]> = {}) =>
  ({ path, name: path.slice(path.lastIndexOf('/') + 1), bytes, files: 1, warn: null, safety: 'safe' as const, why: null, open: null, ...over });

const junk = (kind: JunkGroup['kind'], items: JunkGroup['items']): JunkGroup =>
  ({ kind, slug: kind, label: kind, note: `${kind} note.`, icon: 'x', bytes: items.reduce((s, i) => s + i.bytes, 0), count: items.length, items, warn: false });

const tool = (id: string, items: DevTool['items']): DevTool => ({
  id, name: id.toUpperCase(), bytes: items.reduce((s, i) => s + i.bytes, 0),
  safeBytes: items.filter((i) => i.safety === 'safe').reduce((s, i) => s + i.bytes, 0), items,
});

const report = (groups: JunkGroup[], dev: DevTool[] = []): QuickScanResult =>
  ({ groups, dev, bytes: 0, items: 0, tookMs: 1, cancelled: false });

describe('cleanup figures', () => {
  // What is left after the safe junk went: items to review, and a running app's cache left alone (the scan counts
  // neither in the report's bytes, nor a group's bytes what is left alone).
  const left = buildGroups(report([
    { ...junk('caches', [item('/c/a', 6_100_000, { safety: 'review' })]), bytes: 6_100_000 },
    { ...junk('appCaches', [item('/a/open', 2_000_000, { safety: 'protected' })]), bytes: 0 },
  ]));

  it('sets a selection against what can be picked, never above its whole', () => {
    const picked = new Set(['/c/a']);
    expect(selectedBytes(left, picked)).toBe(6_100_000);
    expect(selectableBytes(left)).toBe(6_100_000);
  });

  it.each([
    ['a group it can clean: what it can clean', 'caches', 6_100_000],
    ['a group all left alone: what it holds', 'appCaches', 2_000_000],
  ])('shows %s', (_, key, bytes) => expect(groupBytes(left.find((g) => g.key === key)!)).toBe(bytes));
});

describe('cleanup groups', () => {
  it.each([
    ['mailAttachments', 'mail'], ['trash', 'trash'], ['appCaches', 'apps'], ['deviceBackups', 'devices'],
    ['installers', 'devices'], ['caches', 'system'], ['largeMedia', 'system'],
  ])('puts %s on the %s shelf', (kind, shelf) => expect(shelfOf(kind)).toBe(shelf));

  it('fills a missing safety from the warning and names developer items', () => {
    const groups = buildGroups(report(
      [junk('caches', [item('/c/a', 10, { safety: undefined as never, warn: 'Careful.' }), item('/c/b', 5, { safety: undefined as never })])],
      [tool('xcode', [
        { path: '/x/p', name: 'Build files', what: 'Build files', bytes: 4, safety: 'safe', why: 'Rebuilt.' },
        { path: '/x/q', name: 'MyApp', what: 'Build files', bytes: 3, safety: 'review', why: 'Rebuilt.' },
      ])]));
    expect(groups.map((g) => g.key)).toEqual(['caches', 'dev:xcode']);
    expect(groups[0].items.map((i) => [i.safety, i.why])).toEqual([['review', 'Careful.'], ['safe', null]]);
    expect(groups[1].items.map((i) => [i.name, i.why])).toEqual([['Build files', 'Rebuilt.'], ['MyApp', 'Build files. Rebuilt.']]);
    expect(groups[1].shelf).toBe('developer');
    expect(defaultSelection(groups)).toEqual(['/c/b', '/x/p']);
  });

  it('writes a tool note from its non-zero parts', () => {
    const t = tool('docker', [{ path: '/d', name: 'D', what: 'D', bytes: 2_000_000, safety: 'protected', why: '' }]);
    expect(toolNote(t)).toBe(`${b(2_000_000)} is left alone.`);
    const mixed = tool('ai', [
      { path: '/a', name: 'A', what: 'A', bytes: 1_000, safety: 'safe', why: '' },
      { path: '/b', name: 'B', what: 'B', bytes: 3_000, safety: 'review', why: '' },
    ]);
    expect(toolNote(mixed)).toBe(`${b(1_000)} rebuilds on its own, ${b(3_000)} is yours to decide.`);
  });

  it('sums shelves: safe bytes, a dash when only review is left, Clear when empty', () => {
    const groups = buildGroups(report([junk('trash', [item('/t', 5_000, { safety: 'review' })]), junk('caches', [item('/c', 2_000)])]));
    expect(shelfSummary(groups, 'trash')).toEqual({ value: '—', toReview: `+ ${b(5_000)} to review` });
    expect(shelfSummary(groups, 'system')).toEqual({ value: b(2_000), toReview: null });
    expect(shelfSummary(groups, 'mail')).toEqual({ value: 'Clear', toReview: null });
  });

  it('cleans only selected items that are not protected, remembering their groups and the objects listed', () => {
    const groups = buildGroups(report(
      [junk('caches', [item('/a', 1, { identity: '1:10' }), item('/p', 2, { safety: 'protected' })]), junk('logs', [item('/l', 3)])],
      [tool('xcode', [{ path: '/x/p', name: 'Build files', what: 'Build files', bytes: 4, safety: 'safe', why: 'Rebuilt.', identity: '1:20' }])]));
    const request = cleanRequest(groups, new Set(['/a', '/p', '/l', '/x/p']));
    // An item listed without an identity goes without one: the path alone decides.
    expect(request.items).toStrictEqual([
      { path: '/a', bytes: 1, category: 'caches', identity: '1:10' }, { path: '/l', bytes: 3, category: 'logs' },
      { path: '/x/p', bytes: 4, category: 'XCODE', identity: '1:20' }]);
    expect(request.keys).toEqual(['caches', 'logs', 'dev:xcode']);
  });

  it('takes cleaned items out of the report and drops emptied groups and tools', () => {
    const before = report(
      [junk('caches', [item('/a', 10), item('/b', 5)]), junk('logs', [item('/l', 3)])],
      [tool('go', [{ path: '/g', name: 'G', what: 'G', bytes: 7, safety: 'safe', why: '' },
        { path: '/h', name: 'H', what: 'H', bytes: 2, safety: 'review', why: '' }])]);
    const after = adjustReport(before, new Set(['/a', '/l', '/g']));
    expect(after.groups.map((g) => [g.kind, g.count, g.bytes])).toEqual([['caches', 1, 5]]);
    expect(after.dev.map((t) => [t.bytes, t.safeBytes])).toEqual([[2, 0]]);
    expect(after.bytes).toBe(5);
    expect(adjustReport(before, new Set(['/g', '/h'])).dev).toEqual([]);
  });

  it('keeps the report a safe total after a clean, as the scan counts it, so the shelves add up to it', () => {
    const before = report(
      [junk('caches', [item('/a', 10), item('/r', 40, { safety: 'review' }), item('/k', 9, { safety: 'protected' })]),
        junk('installers', [item('/w', 6, { safety: undefined, warn: 'Yours.' })])],
      [tool('go', [{ path: '/g', name: 'G', what: 'G', bytes: 7, safety: 'safe', why: '' }])]);
    const after = adjustReport(before, new Set(['/a']));
    expect(after.bytes).toBe(7);  // the tool's safe bytes; review and protected items are not junk found
    expect(after.groups.map((g) => g.bytes)).toEqual([40, 6]);
    const groups = buildGroups(after);
    const shelves = (['system', 'devices', 'developer'] as const).map((id) => shelfSummary(groups, id).value);
    expect(shelves).toEqual(['—', '—', '7 B']);
    expect(leftLabel(after, groups)).toBe('Review 7 B left');
    const reviewOnly = adjustReport(before, new Set(['/a', '/g']));
    expect(leftLabel(reviewOnly, buildGroups(reviewOnly))).toBe('Review what is left');
    const lockedOnly = adjustReport(before, new Set(['/a', '/g', '/r', '/w']));
    expect(leftLabel(lockedOnly, buildGroups(lockedOnly))).toBeNull();
  });

  it('follows the scan on five steps, a tool label making the last one current', () => {
    expect(scanSteps(null).map((s) => s.state)).toEqual(['active', 'waiting', 'waiting', 'waiting', 'waiting']);
    const mail = scanSteps({ label: 'Mail attachments', done: 2, total: 28, bytes: 0 });
    expect(mail.map((s) => s.state)).toEqual(['done', 'done', 'active', 'waiting', 'waiting']);
    const tools = scanSteps({ label: 'Homebrew', done: 10, total: 28, bytes: 0 });
    expect(tools.map((s) => s.state)).toEqual(['done', 'done', 'done', 'done', 'active']);
    expect(tools[4].label).toBe('Developer tools · Homebrew');
  });

  it('marks clean steps done by bytes and the first unfinished one active', () => {
    const groups = buildGroups(report([junk('caches', [item('/a', 10)]), junk('logs', [item('/l', 3)]), junk('trash', [item('/t', 1)])]));
    const steps = cleanSteps(groups, new Set(['/a', '/l']), { caches: 10 });
    expect(steps.map((s) => [s.key, s.state])).toEqual([['caches', 'done'], ['logs', 'active']]);
  });

  it('shows one disposition, mixed, or none, ignoring protected items', () => {
    const [g] = buildGroups(report([junk('caches', [item('/a', 1), item('/b', 1), item('/p', 1, { safety: 'protected' })])]));
    expect(groupDisposition(g, {})).toBeNull();
    expect(groupDisposition(g, { '/a': 'hold', '/b': 'hold', '/p': 'skip' })).toBe('hold');
    expect(groupDisposition(g, { '/a': 'hold', '/b': 'remove' })).toBe('mixed');
    expect(headerNote(g, 'hold', 7)).toBe('Held in Recovery for 7 days, so Undo can put it back.');
    expect(headerNote(g, 'remove', 7)).toBe('caches note. Removed for good.');
    const [trash] = buildGroups(report([junk('trash', [item('/t', 1)])]));
    expect(headerNote(trash, 'remove', 1)).toBe('Emptying the Trash is permanent.');
  });

  it('splits a reason at backquotes without reading markup', () => {
    expect(whyParts('Run `go clean -modcache` to <b>clear</b>.')).toEqual([
      { text: 'Run ', code: false }, { text: 'go clean -modcache', code: true }, { text: ' to <b>clear</b>.', code: false },
    ]);
  });
});
