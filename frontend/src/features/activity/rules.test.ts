import { describe, expect, it } from 'vitest';
import type { WatchState } from '../../ipc';
import {
  canUndo, checked, forecastText, health, historyEntries, itemRows, moreItems, recordLine, recoveryView, removedForGood, sinceOf, suggestions,
  tookText, txDetails, txLine, type SuggestionInput,
} from './rules';
import { item, record, tx, volume } from './testing';

const DAY_MS = 86_400_000;
const NOW = 1_800_000_000_000;
const external = volume({ name: 'Backup', mountPoint: '/media/backup', total: 100, free: 1, used: 99 });

describe('transaction amounts', () => {
  const purgedLater = tx({
    bytesRemoved: 100, bytesHeld: 0, startedAt: NOW / 1000 - 3 * 86_400,
    items: [item({ outcome: 'removed', bytesDone: 100 }), item({ outcome: 'purged', bytesDone: 40 }),
      item({ outcome: 'restored', bytesDone: 7 })],
  });

  it('count purged items as removed and restored items as put back', () => {
    expect(txLine(purgedLater)).toBe('140 B removed · 7 B put back');
    expect(txLine(tx())).toBe('Nothing changed');
  });

  it('add up in "Removed for good" by module, largest first, with the last 30 days and the cloud apart', () => {
    const old = tx({ module: 'clutter', bytesRemoved: 500, startedAt: NOW / 1000 - 40 * 86_400 });
    const r = removedForGood([purgedLater, old], [record({ module: 'cloud', kind: 'cleaned', bytes: 9 }),
      record({ module: 'cleanup', kind: 'cleaned', bytes: 1000 })], NOW / 1000);
    expect(r).toEqual({ total: 640, recent: 140, cloud: 9, modules: [{ module: 'clutter', bytes: 500 }, { module: 'cleanup', bytes: 140 }] });
  });

  it('offer Undo only while bytes are held and the run was not put back', () => {
    expect([tx({ bytesHeld: 5 }), tx({ bytesHeld: 5, status: 'restored' }), tx({ bytesHeld: 0 })].map(canUndo))
      .toEqual([true, false, false]);
  });
});

describe('health', () => {
  const base = { volumes: [volume()], txs: [tx({ startedAt: NOW / 1000 - DAY_MS / 1000 })], events: [], threats: 0, fdaGranted: true, nowMs: NOW };

  it.each([
    ['all well', {}, 'Good', []],
    ['one note', { fdaGranted: false }, 'Good', ['Full Disk Access is off, so some places cannot be checked']],
    ['two notes', { fdaGranted: false, txs: [] }, 'Fair',
      ['Full Disk Access is off, so some places cannot be checked', 'No cleanup or maintenance in the last month']],
    ['a threat', { threats: 2 }, 'Needs care', ['2 files matched known malware']],
    ['under 5 % free', { volumes: [volume({ free: 40_000_000_000 })] }, 'Needs care', ['Your disk is almost full']],
  ])('%s', (_, over, verdict, notes) => {
    expect(health({ ...base, ...over })).toMatchObject({ verdict, notes });
  });

  it('judges the volume at "/", not the first listed, and takes 1 free without volumes', () => {
    expect(health({ ...base, volumes: [external, volume()] }).notes).toEqual([]);
    expect(health({ ...base, volumes: [] }).fractionFree).toBe(1);
  });

  it('counts a maintenance run within 30 days as care', () => {
    const events = [record({ kind: 'tasksRun', at: NOW - 5 * DAY_MS })];
    expect(health({ ...base, txs: [], events }).notes).toEqual([]);
    expect(health({ ...base, txs: [], events: [record({ kind: 'tasksRun', at: NOW - 31 * DAY_MS })] }).notes)
      .toEqual(['No cleanup or maintenance in the last month']);
  });
});

describe('checked', () => {
  it('counts quarantined and cleared items, and uninstalls that were not undone', () => {
    const c = checked([
      tx({ label: 'Threats quarantined', items: [item({ outcome: 'held' }), item({ outcome: 'purged' }), item({ outcome: 'failed' })] }),
      tx({ label: 'Privacy traces cleared', items: [item({ outcome: 'removed' }), item({ outcome: 'skipped' })] }),
      tx({ label: 'Uninstalled Slack' }), tx({ label: 'Uninstalled Zoom', status: 'restored' }),
    ], [record({ kind: 'threatsChecked', items: 1200 }), record({ kind: 'threatsChecked', items: 30 }), record({ kind: 'tasksRun', items: 3 })]);
    expect(c).toEqual({ files: 1230, quarantined: 2, tasksRun: 3, appsUninstalled: 1, tracesCleared: 1 });
  });

  it('takes the oldest of records and transactions as "Since"', () => {
    expect(sinceOf([tx({ startedAt: 50 })], [record({ at: 80_000 })])).toBe(50_000);
    expect(sinceOf([], [])).toBeNull();
  });
});

describe('suggestions', () => {
  const watch = (over: Partial<WatchState>): WatchState => ({
    junkAt: null, junkBytes: null, junkAnnounced: null, updatesAt: null, updates: [], updatesAnnounced: [], startupKnown: null,
    newStartup: [], threats: [], downloadsSeen: [], pending: null, ...over,
  });
  const calm: SuggestionInput = {
    fdaGranted: true, forecast: { kind: 'steady', days: 9 }, volumeName: 'Macintosh HD', watch: null, threats: [],
    cleanup: { hasReport: true, safeBytes: 0, developerReview: 0, developerGroup: null },
    apps: { updates: 0, unused: { count: 0, bytes: 0 }, leftoverBytes: 0 }, clutterWorth: 0, recoveryBytes: 0,
    recommendedTasks: 0, lastScanned: NOW - DAY_MS, nowMs: NOW,
  };
  const keys = (over: Partial<SuggestionInput>) => suggestions({ ...calm, ...over }).map((s) => s.key);

  it('has none when nothing holds', () => expect(keys({})).toEqual([]));

  it('orders by weight, keeping the collected order among the infinite ones', () => {
    const w = watch({
      threats: [{ path: '/Users/me/Downloads/Setup.pkg', name: 'OSX.Dummy', seenAt: 1 }],
      newStartup: [{ path: '/p', name: 'Updater', program: null, system: false, seenAt: 1 }],
    });
    const all = suggestions({
      ...calm, fdaGranted: false, watch: w, recommendedTasks: 2, recoveryBytes: 2e9,
      cleanup: { hasReport: true, safeBytes: 3e9, developerReview: 0, developerGroup: null },
    });
    expect(all.map((s) => s.key)).toEqual(['fda', 'threat:/Users/me/Downloads/Setup.pkg', 'startup', 'safe', 'recovery', 'tasks']);
    expect(all[1].title).toBe('Known malware in Downloads: Setup.pkg');
    expect(all[2].title).toBe('A new login item: Updater');
  });

  it('names the standing matches of the latest check once, beside those the background watch found', () => {
    const w = watch({ threats: [{ path: '/h/Downloads/a.pkg', name: 'OSX.A', seenAt: 1 }] });
    const threats = [{ path: '/h/Downloads/a.pkg', name: 'OSX.A' }, { path: '/h/x/b', name: 'B' }, { path: '/h/x/c', name: 'C' }];
    const all = suggestions({ ...calm, watch: w, threats });
    expect(all.map((s) => s.key)).toEqual(['threat:/h/Downloads/a.pkg', 'threats']);
    expect(all[1].title).toBe('2 files matched known malware');
    expect(suggestions({ ...calm, threats: threats.slice(1, 2) })[0].title).toBe('Known malware: b');
    expect(keys({ threats: [] })).toEqual([]);
  });

  it('never shows both update suggestions', () => {
    const w = watch({ updates: ['Slack', 'Zoom', 'Figma', 'Arc'] });
    const fromWatch = suggestions({ ...calm, watch: w });
    expect(fromWatch.map((s) => s.key)).toEqual(['watch-updates']);
    expect(fromWatch[0].body).toBe('Slack, Zoom, Figma and more, found by the weekly check.');
    expect(keys({ watch: w, apps: { ...calm.apps, updates: 2 } })).toEqual(['updates']);
  });

  it('puts "Run Rired Iroz" last, and only without a report and a recent scan', () => {
    const stale = { cleanup: { ...calm.cleanup, hasReport: false }, lastScanned: NOW - 8 * DAY_MS, recommendedTasks: 1 };
    expect(keys(stale)).toEqual(['tasks', 'smartcare']);
    expect(keys({ ...stale, lastScanned: NOW - 6 * DAY_MS })).toEqual(['tasks']);
    expect(suggestions({ ...calm, ...stale, lastScanned: null })[1].body).toBe('One scan that checks everything. Everything here comes from scans.');
  });

  it('weighs the byte suggestions by their bytes and leaves the small ones out', () => {
    expect(keys({
      clutterWorth: 600e6, recoveryBytes: 1e9, apps: { updates: 0, unused: { count: 2, bytes: 800e6 }, leftoverBytes: 150e6 },
      cleanup: { hasReport: true, safeBytes: 500e6, developerReview: 2e9, developerGroup: 'xcode' },
    })).toEqual(['developer', 'unused', 'clutter', 'leftovers']);
  });

  it('warns of a shrinking disk only when low or within 60 days', () => {
    const nowS = NOW / 1000;
    const shrinking = (days: number, low = false) => ({ kind: 'shrinking' as const, days: 12, lossPerDay: 2e9,
      projected: nowS + days * 86_400, earliest: nowS, latest: null, low });
    expect(keys({ forecast: shrinking(59) })).toEqual(['forecast']);
    expect(keys({ forecast: shrinking(61) })).toEqual([]);
    const low = suggestions({ ...calm, forecast: shrinking(90, true), volumeName: null })[0];
    expect(low.title).toBe('The startup disk is under a tenth free');
    expect(low.body).toBe('It is losing about 2.00 GB a day, going by the last 12 days.');
  });
});

describe('recoveryView', () => {
  const status = (bytes: number, items = 3) => ({ bytes, items, transactions: 1, oldest: 1 });

  it.each([
    ['nothing held', status(0, 0), 25, null, 'Nothing held. Removed apps and files wait here before they go for good.'],
    ['over the limit', status(30e9), 25, 'Over the 25 GB limit: the latest clean alone is larger, and it is kept so it can be undone.',
      '3 items held for Undo. Held files still take space.'],
    ['heavy: 5 % of the disk', status(50e9), 0, 'Recovery holds 5.0% of Macintosh HD. Held files are not free space until Recovery is emptied.',
      '3 items held for Undo. Held files still take space.'],
    ['light', status(10e9), 0, null, '3 items held for Undo. Held files still take space.'],
  ])('%s', (_, s, limit, warning, itemsLine) => {
    const v = recoveryView(s, [external, volume()], limit);
    expect(v).toMatchObject({ warning, itemsLine, emphasised: warning !== null, limitText: limit > 0 ? `${limit} GB` : 'Unlimited' });
  });
});

describe('forecastText', () => {
  it.each([
    [{ kind: 'notEnough' as const, days: 6 }, 'Not yet', '6 days of free-space history so far. A forecast needs 7, so it is not a guess.'],
    [{ kind: 'steady' as const, days: 7 }, 'Steady', 'Free space on Macintosh HD has held steady over the last 7 days.'],
  ])('%j', (f, figure, line) => expect(forecastText(f, 'Macintosh HD', 0)).toEqual({ figure, emphasised: false, lines: [line] }));

  it('writes a shrinking disk with its range, "much later" without a latest day', () => {
    const t = forecastText({ kind: 'shrinking', days: 10, lossPerDay: 3e9, projected: 1e9, earliest: 1e9, latest: null, low: true }, null, 1e9);
    expect(t.figure).toBe('Already low');
    expect(t.emphasised).toBe(true);
    expect(t.lines[0]).toBe('The startup disk has less than a tenth free, and is losing about 3.00 GB a day.');
    expect(t.lines[1]).toMatch(/^Likely between .+ and much later\. A projection from 10 days of Quindle’s own readings/);
  });
});

describe('history', () => {
  it('merges transactions with the records it shows, newest first, at most 40', () => {
    const txs = Array.from({ length: 30 }, (_, i) => tx({ id: `tx-${i}`, startedAt: 1000 + i }));
    const events = [
      ...Array.from({ length: 20 }, (_, i) => record({ at: 1_000_000 + i * 2000 + 500 })),
      record({ kind: 'cleaned', module: 'cleanup', at: 9_999_999 }),
      record({ kind: 'cleaned', module: 'cloud', at: 2_000_000 }),
    ];
    const entries = historyEntries(txs, events);
    expect(entries).toHaveLength(40);
    expect(entries[0]).toMatchObject({ kind: 'record', at: 2_000_000 });
    expect(entries.some((e) => e.kind === 'record' && e.at === 9_999_999)).toBe(false);
    expect(entries.map((e) => e.at)).toEqual([...entries.map((e) => e.at)].sort((a, b) => b - a));
  });

  it.each([
    [{ startedAt: 10, completedAt: 10 }, 'took under a second'],
    [{ startedAt: 10, completedAt: 14.6 }, 'took 5 s'],
    [{ startedAt: 10, completedAt: null }, null],
  ])('took of %j', (times, text) => expect(tookText(times)).toBe(text));

  it('details a run without "took" while it has no end, with its counts and free-space change', () => {
    const running = tx({
      completedAt: null, interrupted: true,
      items: [item({ outcome: 'removed' }), item({ outcome: 'purged' }), item({ outcome: 'held' }), item({ outcome: 'pending' }),
        item({ outcome: 'failed' })],
      freeBefore: [{ mount: '/', free: 10_000_000 }], freeAfter: [{ mount: '/', free: 15_000_000 }],
    });
    expect(txDetails(running)).toBe(
      '5 items processed · 2 removed for good · 1 moved to Recovery · 1 not reached · 1 errors · free space +5.00 MB · cut short and repaired');
    expect(txDetails(tx({ items: [item()] }))).toBe('1 item processed · 1 moved to Recovery · took 2 s');
  });

  it('give the same figures from the light list, which keeps only the first items, as from the whole record', () => {
    const outcomes = ['removed', 'purged', 'held', 'restored', 'skipped', 'pending', 'failed'] as const;
    const items = Array.from({ length: 56 }, (_, i) => item({ path: `/p/${i}`, outcome: outcomes[i % 7], bytesDone: i }));
    const whole = tx({ label: 'Threats quarantined', bytesRemoved: 10, completedAt: null, items,
      freeBefore: [{ mount: '/', free: 10_000_000 }], freeAfter: [{ mount: '/', free: 15_000_000 }] });
    // As the native side writes it for itemsShown 50: bytes are the sums of 0..55 by remainder of 7.
    const light = { ...whole, items: items.slice(0, 50), itemCount: 56, outcomes: {
      removed: { items: 8, bytes: 196 }, purged: { items: 8, bytes: 204 }, held: { items: 8, bytes: 212 },
      restored: { items: 8, bytes: 220 }, skipped: { items: 8, bytes: 228 }, pending: { items: 8, bytes: 236 },
      failed: { items: 8, bytes: 244 } } };
    const figures = (t: typeof light | typeof whole) => ({
      line: txLine(t), details: txDetails(t), more: moreItems(t), rows: itemRows(t, null).length,
      checked: checked([t], []), removed: removedForGood([t], [], NOW / 1000).total,
    });
    expect(figures(light)).toEqual(figures(whole));
    expect(figures(whole).more).toBe('and 6 more');
    // Before the first items have been read, every item is one the rows leave out.
    expect(moreItems({ ...light, items: [] })).toBe('and 56 more');
    expect(figures(whole).checked.quarantined).toBe(24);
    expect(figures(whole).removed).toBe(214);
  });

  it.each([
    [record({ module: 'cloud', kind: 'cleaned', bytes: 2_000_000 }), '2.00 MB released'],
    [record({ bytes: 5_000, ms: 1234 }), '5 KB found · 1.2 s'],
    [record({ kind: 'threatsChecked', items: 1 }), '1 file'],
    [record({ kind: 'tasksRun', items: 3 }), '3 items'],
  ])('a record line: %j', (r, text) => expect(recordLine(r)).toBe(text));
});
