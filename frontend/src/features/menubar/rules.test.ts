import { describe, expect, it } from 'vitest';
import type { ActivitySample, ThreatReport, Transaction, TxItem, WatchState } from '../../ipc';
import { batteryState, busiest, knownMalware, macHealth, recommendation, sparkline, taskCard, type RecommendInput } from './rules';

const watch = (over: Partial<WatchState> = {}): WatchState => ({
  junkAt: null, junkBytes: null, junkAnnounced: null, updatesAt: null, updates: [], updatesAnnounced: [],
  startupKnown: [], newStartup: [], threats: [], downloadsSeen: [], pending: null, ...over,
});
const NOW = 1_800_000_000_000;
const base: RecommendInput = {
  watch: watch(), freeShare: 0.5, free: 500e9, junkNotifyGB: 2, pressure: 1, now: NOW,
  lastCheck: { module: 'protection', kind: 'threatsChecked', bytes: 0, items: 10, label: 'Malware scan', at: NOW - 3_600_000 },
};

describe('macHealth', () => {
  const calm = { malwareFound: false, freeShare: 0.5, pressure: 1, batteryHealth: null };
  it.each([
    [{ malwareFound: true, freeShare: 0.01 }, 'Needs care', 'known malware found'],
    [{ freeShare: 0.079 }, 'Needs care', 'disk almost full'],
    [{ pressure: 4, freeShare: 0.1 }, 'Needs care', 'memory critical'],
    [{ freeShare: 0.12, pressure: 2 }, 'Fair', 'disk space is low'],
    [{ pressure: 2, batteryHealth: 'Poor' }, 'Fair', 'memory under pressure'],
    [{ batteryHealth: 'Service Recommended: check battery' }, 'Fair', 'battery needs service'],
    [{ batteryHealth: 'POOR' }, 'Fair', 'battery needs service'],
    [{ batteryHealth: 'Good' }, 'Good', 'nothing needs you'],
    [{ freeShare: 0.15 }, 'Good', 'nothing needs you'],
  ])('%o gives %s, %s', (over, label, reason) => {
    const h = macHealth({ ...calm, ...over });
    expect([h.label, h.reason]).toEqual([label, reason]);
  });
});

describe('recommendation', () => {
  const startup = (n: number, program: string | null, system = false) =>
    Array.from({ length: n }, (_, i) => ({ path: `/a/${i}`, name: `Item ${i}`, program, system, seenAt: i }));
  it.each<[string, Partial<RecommendInput>, string]>([
    ['a threat before everything', { watch: watch({ threats: [{ path: '/d/bad.dmg', name: 'X', seenAt: 1 }], newStartup: startup(1, null) }), freeShare: 0.01 }, 'Known malware: bad.dmg'],
    ['the last of one new login item', { watch: watch({ newStartup: startup(1, '/usr/bin/tool') }), freeShare: 0.01 }, 'A new login item: Item 0'],
    ['several login items counted', { watch: watch({ newStartup: startup(3, null) }) }, '3 new login items'],
    ['low disk before the watcher\'s junk', { freeShare: 0.079, watch: watch({ junkBytes: 5e9, junkAt: 1 }) }, 'You are low on disk space'],
    ['junk at the threshold', { watch: watch({ junkBytes: 2.0e9, junkAt: NOW / 1000 - 7200 }) }, '2.00 GB of junk that rebuilds itself'],
    ['junk under the threshold is not', { watch: watch({ junkBytes: 1.9e9, junkAt: 1 }) }, 'Your computer is in good shape'],
    ['a dismissed junk notice is not', { watch: watch({ junkBytes: null, junkAt: 1 }) }, 'Your computer is in good shape'],
    ['no malware check yet', { lastCheck: null, pressure: 2 }, 'Check for known malware'],
    ['a check older than a week', { lastCheck: { ...base.lastCheck!, at: NOW - 604_800_001 } }, 'Check for known malware'],
    ['a check of exactly a week is not due', { lastCheck: { ...base.lastCheck!, at: NOW - 604_800_000 } }, 'Your computer is in good shape'],
    ['memory pressure before updates', { pressure: 2, watch: watch({ updates: ['Zed'] }) }, 'Memory is under pressure'],
    ['one update', { watch: watch({ updates: ['Zed'] }) }, 'An update for Zed'],
    ['several updates', { watch: watch({ updates: ['A', 'B', 'C', 'D', 'E'] }) }, '5 app updates are available'],
    ['nothing at all', {}, 'Your computer is in good shape'],
    ['matches of the last check stand before the login items', { checked: [1, 2, 3, 4].map((n) => ({ path: `/c/${n}`, name: 'X' })), watch: watch({ newStartup: startup(1, null) }) }, '4 files matched known malware'],
  ])('%s', (_, over, title) => {
    expect(recommendation({ ...base, ...over }).title).toBe(title);
  });

  it('counts every new threat of the watcher, naming the first and their families', () => {
    const threats = [{ path: '/d/a.sh', name: 'Eicar', seenAt: 1 }, { path: '/d/b.sh', name: 'Reverseshell', seenAt: 2 },
      { path: '/d/c.sh', name: 'Eicar', seenAt: 3 }];
    const card = recommendation({ ...base, watch: watch({ threats }) });
    expect(card.title).toBe('Known malware: a.sh and 2 more');
    expect(card.body).toBe('They match Quindle’s signatures for Eicar and Reverseshell. Do not open them. Protection removes them to Recovery.');
    expect(recommendation({ ...base, watch: watch({ threats: threats.slice(0, 1) }) }).body)
      .toBe('It matches Quindle’s signature for Eicar. Do not open it. Protection removes it to Recovery.');
  });

  it("counts and names the files of one list: the watcher's and the last check's, each once", () => {
    const downloads = [{ path: '/d/a.sh', name: 'Eicar', seenAt: 1 }];
    const checked = [{ path: '/c/b.sh', name: 'Reverseshell' }, { path: '/d/a.sh', name: 'Eicar' }, { path: '/c/c.sh', name: 'Eicar' }];
    const known = knownMalware(watch({ threats: downloads }), checked);
    expect(known.map((t) => t.path)).toEqual(['/d/a.sh', '/c/b.sh', '/c/c.sh']);
    const card = recommendation({ ...base, watch: watch({ threats: downloads }), checked });
    // Three files in all: the card's count is the chip's, whichever list a file came from.
    expect(card.title).toBe(`Known malware: a.sh and ${known.length - 1} more`);
    expect(card.eyebrow).toBe('Found in Downloads and by the last check');
    expect(knownMalware(null, [])).toEqual([]);
  });

  it('says how a login item starts and dismisses its notice', () => {
    const user = recommendation({ ...base, watch: watch({ newStartup: startup(1, '/opt/x/bin/syncd') }) });
    expect(user.body).toBe('It starts when you log in: syncd. If you did not install it, review it in Protection.');
    expect(user.secondary).toEqual({ label: 'It’s mine', action: { kind: 'dismiss', what: 'startup' } });
    const everyone = recommendation({ ...base, watch: watch({ newStartup: startup(2, '/usr/sbin/d', true) }) });
    expect(everyone.body).toMatch(/^It starts for everyone: d\./);
    const none = recommendation({ ...base, watch: watch({ newStartup: startup(1, null) }) });
    expect(none.body).toBe('It starts by itself. If you did not install it, review it in Protection.');
  });

  it('names three updates and counts the rest', () => {
    const card = recommendation({ ...base, watch: watch({ updates: ['A', 'B', 'C', 'D', 'E'] }) });
    expect(card.body).toBe('A, B, C and 2 more. Each opens where that app is updated.');
    expect(recommendation({ ...base, watch: watch({ updates: ['A', 'B'] }) }).body).toBe('A, B. Each opens where that app is updated.');
  });

  it('tells when the watcher found junk and when the last check was, in lower case', () => {
    expect(recommendation({ ...base, watch: watch({ junkBytes: 3e9, junkAt: NOW / 1000 - 7200 }) }).body)
      .toBe('From the check 2 hours ago. Scan again to see it and clean it in one step.');
    expect(recommendation({ ...base, lastCheck: { ...base.lastCheck!, at: NOW - 10 * 86_400_000 } }).body)
      .toBe('Last checked 10 days ago. Quindle’s signatures are updated with Quindle.');
  });
});

describe('taskCard', () => {
  const item = (outcome: TxItem['outcome'], bytesDone: number): TxItem => ({
    path: '/x', category: 'Caches', bytesPlanned: bytesDone, disposition: 'delete' as TxItem['disposition'], outcome, bytesDone,
    heldAt: null, error: null, reason: '',
  });
  const tx = (items: TxItem[], over: Partial<Transaction> = {}): Transaction => ({
    id: 't', module: 'cleanup', label: 'Junk Cleanup (menu bar)', startedAt: 1, completedAt: 2, status: 'completed' as Transaction['status'],
    items, bytesPlanned: 0, bytesRemoved: 0, bytesHeld: 0, bytesFailed: 0, freeBefore: [], freeAfter: [],
    cancelled: false, interrupted: false, ...over,
  });
  const report = (threats: ThreatReport['threats']): ThreatReport => ({
    scanned: 812, skipped: 0, unreadable: 0, threats, rules: 304, version: null, elapsedMs: 1, cancelled: false, places: [],
  });

  it('shows the malware check\'s total and matches only once known', () => {
    expect(taskCard({ kind: 'malware-scan', scanned: 3, total: 0, found: 0 })).toMatchObject({ body: '3 programs', progress: null });
    expect(taskCard({ kind: 'malware-scan', scanned: 3, total: 12, found: 2 })).toMatchObject({ body: '3 of 12 programs · 2 matched', progress: 0.25 });
  });

  it('sums a clean up, with what was held, failed and stopped', () => {
    const done = taskCard({
      kind: 'junk-done',
      tx: tx([item('removed', 1e9), item('held', 5e8), item('failed', 0)], {
        bytesRemoved: 1e9, bytesHeld: 5e8, cancelled: true,
        freeBefore: [{ mount: '/', free: 1e10 }], freeAfter: [{ mount: '/', free: 1.15e10 }],
      }),
    })!;
    expect(done.title).toBe('1.50 GB cleaned, verified');
    expect(done.body).toBe('1 removed for good · 1 moved to Recovery · disk space +1.50 GB · 1 could not be removed · stopped before the end');
    const plain = taskCard({ kind: 'junk-done', tx: tx([item('removed', 2e6)], { bytesRemoved: 2e6 }) })!;
    expect(plain.body).toBe('1 removed for good');
  });

  it('names the first match and counts the others', () => {
    const t = (name: string) => ({ path: `/d/${name}`, name, rule: 'r', size: 1 });
    const two = taskCard({ kind: 'malware-done', report: report([t('OSX.A'), t('OSX.B')]) })!;
    expect(two.title).toBe('2 files matched known malware');
    expect(two.body).toBe('OSX.A and 1 more. Review them in Protection, where removing moves them to Recovery.');
    expect(taskCard({ kind: 'malware-done', report: report([t('OSX.A')]) })!.title).toBe('1 file matched known malware');
    expect(taskCard({ kind: 'malware-done', report: report([]) })!.body)
      .toBe('812 programs checked against 304 of Quindle’s signatures. This finds known malware only.');
  });

  it('offers a clean only when something rebuilds itself', () => {
    const rep = { groups: [], dev: [], bytes: 0, items: 0, tookMs: 1, cancelled: false };
    const found = taskCard({ kind: 'junk-found', report: rep, bytes: 3e9, count: 1 })!;
    expect(found.primary).toEqual({ label: 'Clean 3.00 GB', action: { kind: 'clean' } });
    expect(found.body).toMatch(/^1 item: caches/);
    expect(taskCard({ kind: 'junk-found', report: rep, bytes: 0, count: 0 })!.primary)
      .toEqual({ label: 'Open My Clutter', action: { kind: 'menu', word: 'go-clutter' } });
  });
});

describe('tiles', () => {
  it.each([
    [{ charging: true, onPower: true, minutesLeft: 75, level: 0.5 }, '1h 15m to full'],
    [{ charging: true, onPower: true, minutesLeft: null, level: 0.5 }, 'Charging'],
    [{ charging: false, onPower: true, minutesLeft: null, level: 0.99 }, 'Fully charged'],
    [{ charging: false, onPower: true, minutesLeft: null, level: 0.98 }, 'On power'],
    [{ charging: false, onPower: false, minutesLeft: 312, level: 0.4 }, '5h 12m remaining'],
    [{ charging: false, onPower: false, minutesLeft: null, level: 0.4 }, 'Estimating…'],
  ])('battery %o reads %s', (b, text) => {
    expect(batteryState({ health: null, ...b })).toBe(text);
  });

  it('names the busiest process by its application only when that begins with the process name', () => {
    const sample = (rows: [string, string | null, number][]) =>
      ({ processes: rows.map(([name, app, cpu], pid) => ({ pid, name, app, cpu, memory: 0, mine: true })) }) as unknown as ActivitySample;
    expect(busiest(sample([['Google Chrome Helper', '/Applications/Google Chrome.app', 5], ['Xcode', '/Applications/Xcode.app', 40]])))
      .toEqual({ name: 'Xcode', cpu: 40 });
    expect(busiest(sample([['Google', '/Applications/Google Chrome.app', 9]]))?.name).toBe('Google Chrome');
    expect(busiest(sample([['Google Chrome Helper', '/Applications/Google Chrome.app', 9]]))?.name).toBe('Google Chrome Helper');
    expect(busiest(sample([]))).toBeNull();
  });

  it('draws the last 30 values scaled to the maximum, at least 1', () => {
    const values = Array.from({ length: 40 }, (_, i) => i);
    const line = sparkline(values, 100)!.line;
    expect(line.startsWith('M0.0,')).toBe(true);
    expect(line.split('L')).toHaveLength(30);
    expect(line).toMatch(/^M0\.0,21\.6 /);  // 10 of 100 on a 24-high box
    expect(sparkline([0, 0])!.line).toBe('M0.0,24.0 L140.0,24.0');
    expect(sparkline([])).toBeNull();
  });
});
