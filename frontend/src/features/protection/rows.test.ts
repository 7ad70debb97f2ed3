import { describe, expect, it } from 'vitest';
import type { Level, PrivacyTrace, StartupItem, Transaction, TxItem } from '../../ipc';
import {
  bundleOf, canReset, checksValue, counts, doneTitle, defaultSelection, doneBlurb, fixCommand, grantName, heroCentre, heroTree,
  outcomeOf, removable, removalCost, resultsAction,
} from './rows';

const trace = (id: string, over: Partial<PrivacyTrace> = {}): PrivacyTrace => ({
  id, owner: 'Firefox', appPath: null, kind: 'cache', label: 'Cache', note: '', parts: [{ path: `/h/${id}`, bytes: 10 }],
  bytes: 10, running: false, defaultOn: true, ...over,
});
const item = (over: Partial<StartupItem>): StartupItem => ({
  id: 'x', name: 'x', kind: 'agent', scope: 'user', developer: null, program: null, plist: null, enabled: true,
  signature: null, level: 'good', summary: '', ...over,
});
const tx = (items: Partial<TxItem>[], bytesRemoved = 0): Transaction => ({
  id: 't', module: 'protection', label: '', startedAt: 0, completedAt: 0, status: 'completed',
  items: items.map((i) => ({ path: '', category: '', bytesPlanned: 0, disposition: 'remove', outcome: 'removed', bytesDone: 0, heldAt: null, error: null, reason: '', ...i })),
  bytesPlanned: 0, bytesRemoved, bytesHeld: 0, bytesFailed: 0, freeBefore: [], freeAfter: [], cancelled: false, interrupted: false,
} as Transaction);

describe('protection rows', () => {
  it('picks every threat and the default traces that are not running', () => {
    const report = { scanned: 1, skipped: 0, unreadable: 0, rules: 1, version: null, elapsedMs: 0, cancelled: false, places: [],
      threats: [{ path: '/a', name: 'A', rule: 'r', size: 1 }] };
    const picked = defaultSelection(report, [trace('on'), trace('off', { defaultOn: false }), trace('open', { running: true })]);
    expect([...picked]).toEqual(['threat:/a', 'trace:on']);
  });

  it('charts the traces by owner in order of first appearance, and the matches in the centre', () => {
    expect(heroTree([])).toBeNull();
    const tree = heroTree([trace('a', { owner: 'Google Chrome', label: 'Cache', bytes: 5, note: 'n' }), trace('b'),
      trace('c', { owner: 'Google Chrome', label: 'Cookies', bytes: 7 })]);
    expect(tree).toEqual({ name: 'Privacy', children: [
      { name: 'Google Chrome', children: [{ name: 'Cache', value: 5, hint: 'n' }, { name: 'Cookies', value: 7, hint: '' }] },
      { name: 'Firefox', children: [{ name: 'Cache', value: 10, hint: '' }] },
    ] });
    const report = (n: number) => ({ scanned: 1, skipped: 0, unreadable: 0, rules: 1, version: null, elapsedMs: 0,
      cancelled: false, places: [], threats: Array.from({ length: n }, (_, i) => ({ path: `/${i}`, name: 'A', rule: 'r', size: 1 })) });
    expect(heroCentre(null)).toBeNull();
    expect(heroCentre(report(0))).toEqual({ value: 'None', caption: 'known malware found' });
    expect(heroCentre(report(2))).toEqual({ value: '2', caption: 'known malware' });
  });

  it.each([
    [{ threats: 1, traces: 0 }, 1, 0, 'Remove'],
    [{ threats: 0, traces: 1 }, 0, 1, 'Protect'],
    [{ threats: 0, traces: 1 }, 0, 0, 'Review'],
    [{ threats: 0, traces: 0 }, 0, 0, 'Done'],
  ])('the results action for %o with %i threats and %i traces picked is %s', (c, t, p, action) => {
    const shown = counts({ threats: null, traces: Array.from({ length: c.traces }, (_, i) => trace(String(i))), privacy: null, checks: [], startup: null });
    expect(resultsAction(shown, t, p)).toBe(action);
  });

  it('clears a trace only when all its parts went, and counts failures', () => {
    const three = trace('three', { parts: [{ path: '/p1', bytes: 1 }, { path: '/p2', bytes: 1 }, { path: '/p3', bytes: 1 }] });
    const one = trace('one', { parts: [{ path: '/q', bytes: 5 }] });
    const out = outcomeOf(['/t'], [three, one], [
      tx([{ path: '/t', outcome: 'held' }]),
      tx([{ path: '/p1' }, { path: '/p2' }, { path: '/p3', outcome: 'failed', error: 'Busy.' }, { path: '/q' }], 6),
    ]);
    expect(out).toMatchObject({ threatsRemoved: 1, tracesCleared: 1, bytes: 6, failures: ['Busy.'] });
    expect(doneBlurb(out, 'Just now')).toBe('1 threat removed. 1 privacy trace cleared · 6 B. Last checked just now.');
  });

  it.each([
    [item({ kind: 'loginItem' }), true],
    [item({ kind: 'loginItem', enabled: false }), false],  // switched off already
    [item({ kind: 'agent', scope: 'user', plist: '/h/a.plist', enabled: false }), true],
    [item({ kind: 'agent', scope: 'user', plist: '/h/a.plist' }), true],
    [item({ kind: 'agent', scope: 'system', plist: '/l/a.plist' }), false],
    [item({ kind: 'daemon', scope: 'system', plist: '/l/d.plist' }), false],
    [item({ kind: 'agent', scope: 'user', plist: null }), false],
  ])('offers removal of %o: %s', (i, yes) => expect(removable(i)).toBe(yes));

  it.each([
    [{ plist: '/etc/xdg/autostart/at-spi-dbus-bus.desktop', program: '/usr/libexec/at-spi-bus-launcher' }, true],
    [{ plist: null, program: '/usr/libexec/at-spi-bus-launcher' }, true],
    [{ plist: '/h/.config/autostart/at-spi-dbus-bus.desktop.bak', program: '/usr/bin/x' }, false],
    [{ plist: '/etc/xdg/autostart/nm-applet.desktop', program: '/usr/bin/nm-applet' }, false],
  ])('says what switching off %o costs: %s', (i, costs) =>
    expect(removalCost(i) !== null).toBe(costs));

  it.each([
    ['sudo ufw enable', 'sudo ufw enable'],
    ['x-apple.systempreferences:com.apple.Network-Settings.extension', null],
    ['https://example.org/fix', null],
    [null, null],
    ['', null],
  ])('copies the command of a checkup row addressed %o', (settingsUrl, command) =>
    expect(fixCommand({ settingsUrl })).toBe(command));

  it('names bundles, grants and resettable permissions', () => {
    expect(bundleOf('/Applications/Foo.app/Contents/Library/LoginItems/Bar.app/Contents/MacOS/Bar')).toBe('/Applications/Foo.app');
    expect(bundleOf('/opt/x.application/run')).toBeNull();
    expect(grantName({ client: 'us.zoom.xos', path: '/Applications/zoom.us.app' })).toBe('zoom.us');
    expect(grantName({ client: 'com.x', path: null })).toBe('com.x');
    expect(canReset('kTCCServiceCamera', { byPath: true })).toBe(false);
    expect(canReset('kTCCServiceCamera', { byPath: false })).toBe(true);
    expect(canReset('kTCCServiceScreenCapture', { byPath: false })).toBe(false);
  });
});

describe('the system protections line', () => {
  const rows = (...levels: Level[]) => levels.map((level) => ({ level }));
  const line = (checks: { level: Level }[]) =>
    checksValue(counts({ threats: null, traces: [], privacy: null, checks, startup: null }));
  it.each([
    ['every row on', rows('good', 'good', 'good'), 'All on'],
    ['a row to check wins', rows('risk', 'unknown', 'good'), '1 setting to check'],
    ['rows that could not be read', rows('unknown', 'unknown', 'good', 'info'), '2 settings could not be checked'],
    ['every row unread', rows('unknown', 'unknown'), 'Could not be checked'],
    ['no answer at all', [], 'Could not be checked'],
  ])('%s', (_what, checks, text) => expect(line(checks)).toBe(text));

  it('the done screen calls the Mac protected only once no match stands', () => {
    expect(doneTitle(0)).toBe('This computer is protected');
    expect(doneTitle(4)).toBe('4 known threats still here');
  });
});
