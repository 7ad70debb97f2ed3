import { describe, expect, it } from 'vitest';
import { volume } from '../activity/testing';
import { cardSummary, cardView, diagnosis, headline, type CardContext, type CardFigures, type DiagnosisInput } from './rules';

const EMPTY: CardFigures = {
  cleanup: { reportBytes: null, selectedBytes: 0 }, protection: { matches: 0 }, performance: { quiet: 0, password: 0 },
  applications: { updates: 0, leftoverBytes: 0 }, clutter: { worth: 0, folderLabel: 'Home folder' },
};

describe('headline', () => {
  it.each([
    ['scanning', 0, 0, 'Checking everything at once…'],
    ['running', 0, 1, 'Taking care of your computer…'],
    ['done', 2_000_000, 1, 'All done. 2.00 MB cleaned.'],
    ['done', 0, 1, 'All done. Your computer is looked after.'],
    ['results', 0, 2, 'Your tasks are ready to run. Look what we found:'],
    ['results', 0, 0, 'Nothing needs running. Here is how your computer looks:'],
  ] as const)('%s, freed %d, %d included', (phase, freed, included, text) => expect(headline(phase, freed, included)).toBe(text));
});

describe('cardSummary', () => {
  it.each([
    ['cleanup', {}, 'No junk', 'Nothing to clean'],
    ['cleanup', { cleanup: { reportBytes: 0, selectedBytes: 0 } }, 'No junk', 'Nothing to clean'],
    ['cleanup', { cleanup: { reportBytes: 3e9, selectedBytes: 1e9 } }, '3.00 GB of junk', '1.00 GB to clean'],
    ['protection', {}, 'No known malware', 'matched Quindle’s signatures'],
    ['protection', { protection: { matches: 1 } }, '1 threat', 'to remove'],
    ['performance', {}, 'Up to date', 'No maintenance due'],
    ['performance', { performance: { quiet: 2, password: 1 } }, '2 tasks', 'to run · 1 more need a password'],
    ['performance', { performance: { quiet: 1, password: 0 } }, '1 task', 'to run'],
    ['performance', { performance: { quiet: 0, password: 3 } }, '3 tasks', 'need your password'],
    ['performance', { performance: { quiet: 0, password: 0, runnable: 0 } }, 'Not available here', 'No maintenance can run on this system'],
    ['performance', { performance: { quiet: 0, password: 0, runnable: 3 } }, 'Up to date', 'No maintenance due'],
    ['applications', {}, 'No updates found', 'No leftovers found'],
    ['applications', { applications: { updates: 2, leftoverBytes: 9 } }, '2 updates', 'available to install'],
    ['applications', { applications: { updates: 0, leftoverBytes: 4e8 } }, '400 MB of leftovers', 'from apps you removed'],
    ['clutter', {}, 'No clutter', 'in your home folder'],
    ['clutter', { clutter: { worth: 0, folderLabel: 'Downloads' } }, 'No clutter', 'in Downloads'],
    ['clutter', { clutter: { worth: 7e8, folderLabel: 'Downloads' } }, '700 MB', 'worth a look'],
  ] as const)('%s with %j', (card, over, title, sub) => {
    expect(cardSummary(card, { ...EMPTY, ...over })).toMatchObject({ title, sub });
  });
});

describe('cardView', () => {
  const summary = { empty: false, title: '3.00 GB of junk', sub: '1.00 GB to clean' };
  const ctx = (over: Partial<CardContext>): CardContext => ({
    phase: 'results', scan: 'done', run: 'waiting', included: true, running: false, summary,
    figures: { cleaned: 5e9, tasks: 2, tried: 3, threats: 1 }, ...over,
  });

  it.each([
    ['scanning', { phase: 'scanning', scan: 'active' }, 'performance', 'Scanning…', 'Maintenance Tasks, Login Items'],
    ['failed scan', { scan: 'failed' }, 'cleanup', 'Could not check', 'Open it to try again'],
    ['results', {}, 'cleanup', '3.00 GB of junk', '1.00 GB to clean'],
    ['running, waiting', { phase: 'running', run: 'waiting' }, 'cleanup', '3.00 GB of junk', 'Waiting…'],
    ['running, active', { phase: 'running', run: 'active', running: true }, 'cleanup', '3.00 GB of junk', 'Working…'],
    ['done, cleaned', { phase: 'done', run: 'done' }, 'cleanup', '5.00 GB', 'Cleaned and verified'],
    ['done, tasks', { phase: 'done', run: 'done' }, 'performance', '2 tasks run', 'Done'],
    ['done, threats', { phase: 'done', run: 'done' }, 'protection', '1 threat removed', 'Done'],
    ['done, failed step', { phase: 'done', run: 'failed' }, 'cleanup', '3.00 GB of junk', 'Needs a look'],
    ['done, a task failed', { phase: 'done', run: 'failed', summary: { empty: true, title: 'Up to date', sub: 'No maintenance due' } },
      'performance', '2 of 3 tasks ran', 'Needs a look'],
    ['done, not included', { phase: 'done', included: false }, 'cleanup', '3.00 GB of junk', '1.00 GB to clean'],
  ] as const)('%s', (_, over, card, title, sub) => expect(cardView(card, ctx(over))).toMatchObject({ title, sub }));

  it('offers the checkbox only in results, on the three Run cards that found something', () => {
    expect(cardView('cleanup', ctx({})).checkbox).toBe(true);
    expect(cardView('clutter', ctx({})).checkbox).toBe(false);
    expect(cardView('cleanup', ctx({ summary: { ...summary, empty: true } })).checkbox).toBe(false);
    expect(cardView('cleanup', ctx({ phase: 'done' })).checkbox).toBe(false);
  });

  it('hides Review while its scan or a Run is going', () => {
    expect(cardView('cleanup', ctx({ phase: 'scanning', scan: 'active' })).review).toBe(false);
    expect(cardView('cleanup', ctx({ phase: 'running' })).review).toBe(false);
    expect(cardView('cleanup', ctx({ phase: 'scanning', scan: 'done' })).review).toBe(true);
  });
});

describe('diagnosis', () => {
  const base: DiagnosisInput = {
    junk: { safeSelected: 0, review: 0, protected: 0, protectedCount: 0 }, matches: 0, quiet: 0, password: 0, leftoverBytes: 0,
    clutterWorth: 0, updates: 0, fdaGranted: true, forecast: { kind: 'steady', days: 9 }, volume: volume(), nowS: 1_800_000_000,
  };
  const texts = (over: Partial<DiagnosisInput>) => diagnosis({ ...base, ...over }).conditions.map((c) => `${c.level}: ${c.text}`);

  it('is good with nothing to say', () => {
    expect(diagnosis(base)).toMatchObject({ status: 'good', conditions: [] });
  });

  it('needs 5e9 safe bytes for the junk condition', () => {
    expect(texts({ junk: { ...base.junk, safeSelected: 4_999_999_999 } })).toEqual([]);
    expect(texts({ junk: { ...base.junk, safeSelected: 5_000_000_000 } }))
      .toEqual(['attention: 5.00 GB of caches, logs and build files that rebuild on their own.']);
  });

  it('lists the conditions in order, attention before notes', () => {
    const d = diagnosis({
      ...base, matches: 2, quiet: 1, password: 2, updates: 1, fdaGranted: false,
      volume: volume({ total: 1000e9, free: 50e9 }),
      forecast: { kind: 'shrinking', days: 12, lossPerDay: 1e9, projected: base.nowS + 20 * 86_400, earliest: 0, latest: null, low: false },
    });
    expect(d.status).toBe('attention');
    expect(d.conditions.map((c) => c.level)).toEqual(['attention', 'attention', 'attention', 'note', 'note', 'note']);
    expect(d.conditions[0].text).toMatch(/^At the rate of the last 12 days, Macintosh HD gets down to a tenth free around /);
    expect(d.conditions[1].text).toBe('Macintosh HD has 50.0 GB free — under a tenth of the disk. Updates and apps fail once it fills up.');
    expect(d.conditions.slice(2).map((c) => c.text)).toEqual([
      '2 files matched Quindle’s known-malware signatures.', '3 maintenance tasks due, going by when each last ran.',
      '1 app update available.', 'Full Disk Access is off, so Mail, Safari and some app data were not checked.']);
  });

  it('leaves a projection past 30 days, or an already-low disk, out of the forecast condition', () => {
    const shrinking = (days: number, low: boolean) => ({ kind: 'shrinking' as const, days: 12, lossPerDay: 1e9,
      projected: base.nowS + days * 86_400, earliest: 0, latest: null, low });
    expect(texts({ forecast: shrinking(31, false) })).toEqual([]);
    expect(texts({ forecast: shrinking(3, true) })).toEqual([]);
  });

  it('adds up the tiles', () => {
    const d = diagnosis({ ...base, junk: { safeSelected: 10, review: 20, protected: 7, protectedCount: 1 }, leftoverBytes: 30,
      clutterWorth: 40, matches: 2, quiet: 1, password: 0, updates: 3 });
    expect(d.safe).toEqual({ bytes: 10, line: '2 threats to quarantine · 1 task without a password' });
    expect(d.review).toEqual({ bytes: 90, line: '3 updates' });
    expect(d.protected).toEqual({ bytes: 7, line: '1 item' });
  });

  it('counts in the Safe tile only what the Run includes, and keeps the conditions', () => {
    const x = { ...base, junk: { safeSelected: 10, review: 0, protected: 0, protectedCount: 0 }, matches: 3, quiet: 1, password: 0 };
    const tile = (run: ('cleanup' | 'protection' | 'performance')[]) => diagnosis({ ...x, run: new Set(run) }).safe;
    expect(tile(['cleanup', 'protection', 'performance'])).toEqual({ bytes: 10, line: '3 threats to quarantine · 1 task without a password' });
    expect(tile(['cleanup', 'performance'])).toEqual({ bytes: 10, line: '1 task without a password' });
    expect(tile(['protection'])).toEqual({ bytes: 0, line: '3 threats to quarantine' });
    expect(diagnosis({ ...x, run: new Set() }).conditions[0].text).toBe('3 files matched Quindle’s known-malware signatures.');
  });
});
