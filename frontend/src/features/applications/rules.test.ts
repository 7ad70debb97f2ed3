import { describe, expect, it } from 'vitest';
import type { AppFootprint, AppRecord, Leftover, TxItem } from '../../ipc/types';
import {
  adminItems, doneEyebrow, fetchLabel, footprintLine, isUnused, kindOf, leftoverStatus, linkAllowed, pendingInstalls, shownApps,
  placeName, shownFilters, sourceBadge, storeName, systemAppCount, systemAppsNote, uninstallItems, uninstallTally, updaterValue, copiesCommand,
} from './rules';

const NOW = 2_000_000_000;
const app = (name: string, extra: Partial<AppRecord> = {}): AppRecord => ({
  bundleId: `com.example.${name.toLowerCase()}`, name, version: '1.0', path: `/Applications/${name}.app`,
  source: 'unknown', system: false, bundleBytes: 1000, lastUsed: null, ...extra,
});
const leftover = (path: string, location: string, action: 'remove' | 'review', needsAdmin = false, bytes = 100): Leftover => ({
  path, bytes, location, matchedBy: 'bundleId', needsAdmin,
  assessment: { tier: 'safe', confidence: 98, reason: 'r', action, recoverable: true },
});

describe('the uninstaller list', () => {
  const apps = [
    app('Big', { bundleBytes: 600_000_000, source: 'appStore', lastUsed: NOW - 8_000_000 }),
    app('Small', { bundleBytes: 10, lastUsed: NOW - 100 }),
    app('Never', { bundleBytes: 500 }),
    app('System', { system: true }),
  ];
  it.each([
    ['all', '', ['Big', 'Never', 'Small']],
    ['unused', '', ['Big']],
    ['large', '', ['Big']],
    ['store', '', ['Big']],
    ['other', '', ['Never', 'Small']],
    ['all', '  NEV ', ['Never']],
    ['all', 'example.sm', ['Small']],
  ] as const)('filter %s with query "%s"', (filter, query, names) => {
    expect(shownApps(apps, filter, query, NOW).map((a) => a.name)).toEqual(names);
  });
  it('offers the App Store split only when a listed app came from it', () => {
    const ids = (list: readonly AppRecord[]) => shownFilters(list).map((f) => f.id);
    expect(ids(apps)).toEqual(['all', 'unused', 'large', 'store', 'other']);
    // A store's system app alone splits nothing.
    expect(ids([app('Small'), app('Flat', { source: 'appStore', system: true })])).toEqual(['all', 'unused', 'large']);
  });
  it('calls the store Flatpak when every store app is a Flatpak app', () => {
    const flat = app('Notes', { source: 'appStore', path: '/home/u/.local/share/flatpak/app/org.example.Notes' });
    const mas = app('Pages', { source: 'appStore' });
    expect(storeName([flat, app('Tool')])).toBe('Flatpak');
    expect(shownFilters([flat]).find((f) => f.id === 'store')?.label).toBe('Flatpak');
    expect(storeName([flat, mas])).toBe('App Store');
    expect(storeName([app('Tool')])).toBe('App Store');
  });
  it('counts only the system’s own apps in the uninstaller’s note, with its words for one and for several', () => {
    const apps = [app('Vim', { path: '/usr/share/applications/vim.desktop', source: 'system', system: true }),
      app('Handy', { path: '/home/u/.local/share/applications/handy.desktop' }),
      app('Notes', { source: 'appStore', path: '/var/lib/flatpak/app/org.example.Notes' }),
      app('Chromium', { path: '/usr/share/applications/chromium.desktop' })];
    expect(systemAppCount(apps)).toBe(1);
    expect(shownApps(apps, 'all', '', NOW).map((a) => a.name)).toEqual(['Handy', 'Notes', 'Chromium']);
    expect(systemAppsNote(1, 'sudo apt remove')).toBe('1 app that came with the system is not listed here: it is part of '
      + "its base system. The package manager removes it, with sudo apt remove and the package's name.");
    expect(systemAppsNote(2, 'sudo apt remove')).toMatch(/^2 apps that came with the system are not listed here: they are .* removes them,/);
  });
  it('never calls an app without a last use unused', () => {
    expect(isUnused({ lastUsed: null }, NOW)).toBe(false);
    expect(isUnused({ lastUsed: NOW - 7_776_001 }, NOW)).toBe(true);
  });
});

describe('the leftovers’ places', () => {
  it.each([
    ['/home/u/.local/share/Foo', '~/.local/share'],
    ['/home/u/.var/app/org.example.Foo/', '~/.var/app'],
    ['/home/u/.config/GIMP', '~/.config'],
    ['/home/u/Library/Application Support/Foo', '~/Library/Application Support'],
    ['/Library/LaunchDaemons/x.plist', '/Library/LaunchDaemons'],
  ])('%s lies in %s', (path, place) => expect(placeName(path, '/home/u')).toBe(place));
});

describe('the footprint panel', () => {
  const fp: AppFootprint = {
    bundleBytes: 1000, leftoverBytes: 600, total: 1600, teamId: null, source: 'unknown',
    leftovers: [leftover('/h/Caches/x', 'Caches', 'remove'), leftover('/h/Support/x', 'Application Support', 'review', false, 200),
      leftover('/Library/LaunchDaemons/x', 'LaunchDaemons', 'remove', true, 300)],
  };
  it('tells what stays until it is ticked', () => {
    expect(footprintLine(fp, new Set())).toMatch(/in all\. Uninstalling leaves .* that may hold your data, unless you tick it below\.$/);
    expect(footprintLine(fp, new Set(['/h/Support/x', '/Library/LaunchDaemons/x']))).toMatch(/in all\. Uninstalling takes all of it\.$/);
  });
  it('sends administrator leftovers only to the administrator route, and only when ticked', () => {
    const picked = new Set(['/h/Support/x']);
    expect(uninstallItems(app('X'), fp, picked).map((i) => i.path)).toEqual(['/Applications/X.app', '/h/Caches/x', '/h/Support/x']);
    expect(adminItems(fp, picked)).toEqual([]);
    expect(adminItems(fp, new Set(['/Library/LaunchDaemons/x']))).toEqual([{ path: '/Library/LaunchDaemons/x', bytes: 300, category: 'LaunchDaemons' }]);
    expect(uninstallItems(app('X'), null, picked)).toHaveLength(1);
  });
  it('sends the identities listed, a reviewed leftover\'s as the user saw it and a new one\'s as read now', () => {
    const as = (l: Leftover, identity: string): Leftover => ({ ...l, identity });
    const [caches, support] = fp.leftovers;
    const shown = { ...fp, leftovers: [as(caches, '1:10'), as(support, '1:20')] };
    const now = { ...fp, leftovers: [as(caches, '1:11'), as(support, '1:20'), as(leftover('/h/Logs/x', 'Logs', 'remove'), '1:30')] };
    expect(uninstallItems(app('X', { identity: '1:1' }), now, new Set(['/h/Support/x']), shown).map((i) => [i.path, i.identity]))
      .toEqual([['/Applications/X.app', '1:1'], ['/h/Caches/x', '1:10'], ['/h/Support/x', '1:20'], ['/h/Logs/x', '1:30']]);
    expect(uninstallItems(app('X'), now, new Set()).map((i) => i.identity)).toEqual([undefined, '1:11', '1:30']);
  });
  it.each([
    [leftover('a', 'LaunchDaemons', 'remove', true), true, 'hold', 'Held in Recovery — asks for your password once'],
    [leftover('a', 'LaunchDaemons', 'remove', true), false, 'hold', 'In /Library, for every user — tick to include; needs your password'],
    [leftover('a', 'Application Support', 'review'), false, 'hold', 'Left for you'],
    [leftover('a', 'Application Support', 'review'), true, 'hold', 'Held in Recovery with the app — Undo puts it back'],
    [leftover('a', 'Caches', 'remove'), false, 'remove', 'Removed for good with the app'],
    [leftover('a', 'Caches', 'remove'), false, 'skip', 'Left in place by a safety rule'],
    [leftover('a', 'Caches', 'remove'), false, undefined, 'Goes with the app'],
  ] as const)('status of %o ticked %s planned %s', (l, ticked, disposition, text) => {
    expect(leftoverStatus(l, ticked, disposition)).toBe(text);
  });
  it.each([
    ['Application Support', 'support'], ['Group Containers', 'containers'], ['Containers', 'containers'],
    ['Logs', 'logs'], ['Preferences', 'prefs'], ['PrivilegedHelperTools', 'background'], ['Cookies', 'cache'],
    ['Applications', 'app'], ['LaunchAgents', 'background'],
  ])('%s is of the kind %s', (location, kind) => expect(kindOf(location)).toBe(kind));
});

describe('update links and installs', () => {
  it.each([
    ['https://example.com/notes', true], ['appstream://org.example.Notes', true],
    ['macappstore://apps.apple.com/app/id1', true], ['http://example.com', false], ['javascript:alert(1)', false],
    ['file:///etc/passwd', false], ['not a url', false], [null, false],
  ])('%s may open: %s', (url, ok) => expect(linkAllowed(url)).toBe(ok));
  // A store's update is Flatpak's when it opens in the software centre; only the App Store's own say so.
  it.each([
    ['appStore', 'appstream://org.example.Notes', 'Flatpak', 'Open software centre'],
    ['appStore', 'macappstore://apps.apple.com/app/id1', 'App Store', 'Open App Store'],
    ['appStore', null, 'App Store', 'Open App Store'],
    ['sparkle', 'appstream://org.example.Notes', 'Direct', 'Get update'],
    ['homebrew', null, 'Homebrew', 'Get update'],
    ['flatpak', 'appstream://org.example.Notes', 'Flatpak', 'Open software centre'],
    ['apt', null, 'apt', 'Get update'],
  ] as const)('a %s update at %s is badged %s', (source, url, badge, button) =>
    expect([sourceBadge({ source, url }), fetchLabel({ source, url })]).toEqual([badge, button]));
  // Homebrew, apt and Flatpak rows carry the command to copy; a feed's notes are a link to open.
  it.each([
    ['homebrew', 'brew upgrade --cask firefox', true], ['apt', 'sudo apt install --only-upgrade chromium', true],
    ['flatpak', 'flatpak update org.example.Notes', true], ['sparkle', 'https://example.org/notes', false],
    ['appStore', null, false], ['apt', null, false],
  ] as const)('a %s update with notes %s copies a command: %s', (source, notes, copies) =>
    expect(copiesCommand({ source, notes })).toBe(copies));
  it('counts only installable updates without a state', () => {
    const u = (path: string, installable: boolean) => ({ bundleId: path, name: path, path, current: '1', latest: '2',
      source: 'sparkle' as const, url: null, installable, notes: null });
    const updates = [u('a', true), u('b', true), u('c', false)];
    expect(pendingInstalls(updates, new Map([['a', { state: 'done', to: '2' }]])).map((x) => x.path)).toEqual(['b']);
  });
});

describe('what an uninstall did', () => {
  const item = (path: string, outcome: TxItem['outcome']) => ({ path, outcome }) as TxItem;
  const tx = (items: TxItem[], bytesHeld: number) => ({ items, bytesRemoved: 0, bytesHeld });
  it.each([
    ['the bundle held', tx([item('/A.app', 'held'), item('/c', 'held')], 4096), { apps: 1, leftovers: 0, bytes: 4096 }],
    // An empty bundle that could not be taken still leaves its folders in Recovery: those count.
    ['the bundle left, its data held', tx([item('/A.app', 'skipped'), item('/c', 'held')], 4096), { apps: 0, leftovers: 1, bytes: 4096 }],
    ['nothing taken', tx([item('/A.app', 'failed')], 0), { apps: 0, leftovers: 0, bytes: 0 }],
  ])('%s', (_what, run, want) => expect(uninstallTally('/A.app', run)).toEqual(want));

  it('names what it took, or that nothing went', () => {
    expect(doneEyebrow(0, 1)).toBe('1 leftover cleared');
    expect(doneEyebrow(0, 0)).toBe('Nothing removed');
  });

  it('the updater never calls apps up to date, only that no update was found', () => {
    expect(updaterValue(false, 0)).toBe('None found');
    expect(updaterValue(true, 0)).toBe('Could not check');
    expect(updaterValue(false, 2)).toBe('2 updates');
  });
});
