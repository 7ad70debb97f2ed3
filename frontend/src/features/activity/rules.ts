// My Activity's decisions over plain data: amounts of a transaction, the health verdict, the removed and checked
// tiles, the suggestions, the Recovery warnings, the forecast's texts and the merged history. No React, no client.
import { formatAge, formatBytes, formatCountNoun, formatPercent, homeRelative } from '../../format';
import type { ListedTransaction, Outcome, OutcomeTally, RecoveryStatus, Transaction, VolumeInfo, WatchState } from '../../ipc';
import type { HistoryRecord } from '../../window/history';
import { MODULES, isModuleId } from '../../ui/modules';
import { freeChangeText, summarizeTransactions } from '../staging/summary';
import { startupVolume } from '../../window/scan';
import { DAY_S, FORECAST_WINDOW_S, type Forecast } from './forecast';

const MONTH_MS = 30 * DAY_S * 1000;

/** Items and bytes of one outcome over every item: the light list's counts, else the items themselves. */
export function tally(tx: ListedTransaction, outcome: Outcome): OutcomeTally {
  if (tx.outcomes) return tx.outcomes[outcome] ?? { items: 0, bytes: 0 };
  return tx.items.reduce((t, i) => (i.outcome === outcome ? { items: t.items + 1, bytes: t.bytes + i.bytesDone } : t),
    { items: 0, bytes: 0 });
}

/** Every item of the record, also those the light list leaves out. */
export const itemCount = (tx: ListedTransaction): number => tx.itemCount ?? tx.items.length;

export const removedBytes = (tx: ListedTransaction): number => tx.bytesRemoved + tally(tx, 'purged').bytes;

export const restoredBytes = (tx: ListedTransaction): number => tally(tx, 'restored').bytes;

/** Milliseconds of the earlier of the oldest activity record and the oldest transaction; null when neither. */
export function sinceOf(txs: readonly Transaction[], events: readonly HistoryRecord[]): number | null {
  const times = [...txs.map((t) => t.startedAt * 1000), ...events.map((e) => e.at)];
  return times.length > 0 ? Math.min(...times) : null;
}

// Built once: making a formatter costs milliseconds, and every render of the page writes dates.
let dayMonthFormat: Intl.DateTimeFormat | null = null;
let longDateFormat: Intl.DateTimeFormat | null = null;

export const dayMonth = (seconds: number): string =>
  (dayMonthFormat ??= new Intl.DateTimeFormat(undefined, { day: 'numeric', month: 'long' })).format(new Date(seconds * 1000));

export const longDate = (ms: number): string =>
  (longDateFormat ??= new Intl.DateTimeFormat(undefined, { day: 'numeric', month: 'long', year: 'numeric' })).format(new Date(ms));

// ---- Computer health

export interface HealthInput {
  /** As `volumes_list` answers; the startup volume is judged, the one at "/" else the first. */
  volumes: readonly VolumeInfo[] | undefined;
  txs: readonly Transaction[];
  events: readonly HistoryRecord[];
  threats: number;
  fdaGranted: boolean;
  nowMs: number;
}

export interface Health {
  fractionFree: number;
  notes: string[];
  verdict: 'Needs care' | 'Fair' | 'Good';
}

export function health(input: HealthInput): Health {
  const { threats } = input;
  const volume = startupVolume(input.volumes);
  const fractionFree = volume && volume.total > 0 ? volume.free / volume.total : 1;
  const cares = [
    ...input.txs.map((t) => t.startedAt * 1000),
    ...input.events.filter((e) => e.kind === 'tasksRun').map((e) => e.at),
  ];
  const lastCare = cares.length > 0 ? Math.max(...cares) : null;
  const stale = lastCare === null || input.nowMs - lastCare > MONTH_MS;
  const notes: string[] = [];
  if (fractionFree < 0.1) notes.push('Your disk is almost full');
  if (threats > 0) notes.push(`${formatCountNoun(threats, 'file')} matched known malware`);
  if (!input.fdaGranted) notes.push('Full Disk Access is off, so some places cannot be checked');
  if (stale) notes.push('No cleanup or maintenance in the last month');
  const verdict = threats > 0 || fractionFree < 0.05 ? 'Needs care' : notes.length >= 2 ? 'Fair' : 'Good';
  return { fractionFree, notes, verdict };
}

// ---- Removed for good

export const MODULE_COLOURS: Readonly<Record<string, string>> = {
  cleanup: '#7ef0a6', applications: '#6ec3ff', clutter: '#5fe0d0', protection: '#ff8fc7', cloud: '#8fd0ff',
  spacelens: '#c9b5ff', performance: '#ffc98a',
};
export const moduleColour = (module: string): string => MODULE_COLOURS[module] ?? '#cdbfff';
export const moduleLabel = (module: string): string => (isModuleId(module) ? MODULES[module].label : module);

export interface Removed {
  total: number;
  recent: number;
  cloud: number;
  /** Modules with removed bytes, largest first. */
  modules: { module: string; bytes: number }[];
}

export function removedForGood(txs: readonly Transaction[], events: readonly HistoryRecord[], nowS: number): Removed {
  const byModule = new Map<string, number>();
  let total = 0;
  let recent = 0;
  for (const tx of txs) {
    const bytes = removedBytes(tx);
    total += bytes;
    if (tx.startedAt >= nowS - FORECAST_WINDOW_S) recent += bytes;
    if (bytes > 0) byModule.set(tx.module, (byModule.get(tx.module) ?? 0) + bytes);
  }
  const cloud = events.filter((e) => e.kind === 'cleaned' && e.module === 'cloud').reduce((s, e) => s + e.bytes, 0);
  const modules = [...byModule.entries()].map(([module, bytes]) => ({ module, bytes })).sort((a, b) => b.bytes - a.bytes);
  return { total, recent, cloud, modules };
}

// ---- Checked for known malware

export interface Checked {
  files: number;
  quarantined: number;
  tasksRun: number;
  appsUninstalled: number;
  tracesCleared: number;
}

const GONE: readonly Outcome[] = ['removed', 'held', 'purged'];
const goneItems = (txs: readonly ListedTransaction[], label: string): number =>
  txs.filter((t) => t.label === label).reduce((s, t) => s + GONE.reduce((n, o) => n + tally(t, o).items, 0), 0);
const sumItems = (events: readonly HistoryRecord[], kind: HistoryRecord['kind']): number =>
  events.filter((e) => e.kind === kind).reduce((s, e) => s + e.items, 0);

export function checked(txs: readonly Transaction[], events: readonly HistoryRecord[]): Checked {
  return {
    files: sumItems(events, 'threatsChecked'),
    quarantined: goneItems(txs, 'Threats quarantined'),
    tasksRun: sumItems(events, 'tasksRun'),
    appsUninstalled: txs.filter((t) => t.label.startsWith('Uninstalled') && t.status !== 'restored').length,
    tracesCleared: goneItems(txs, 'Privacy traces cleared'),
  };
}

// ---- Computer Intelligence

export type Goal =
  | { to: 'fda' }
  | { to: 'recovery' }
  | { to: 'spacelens' | 'protection' | 'smartcare' }
  | { to: 'applications'; section?: 'updater' | 'leftovers' | 'uninstaller'; filter?: 'unused' }
  | { to: 'cleanup'; review: boolean; group?: string }
  | { to: 'clutter' }
  | { to: 'performance' };

export interface Suggestion {
  key: string;
  icon: string;
  title: string;
  body: string;
  goal: Goal;
  weight: number;
}

export interface SuggestionInput {
  fdaGranted: boolean;
  forecast: Forecast | null;
  volumeName: string | null;
  watch: WatchState | null;
  /** The matches of the latest malware check that still stand. */
  threats: readonly { path: string; name: string }[];
  cleanup: {
    hasReport: boolean;
    safeBytes: number;
    /** "review" bytes of the developer shelf and its first group. */
    developerReview: number;
    developerGroup: string | null;
  };
  apps: { updates: number; unused: { count: number; bytes: number }; leftoverBytes: number };
  clutterWorth: number;
  recoveryBytes: number;
  recommendedTasks: number;
  lastScanned: number | null; // ms of the newest "scanned" record
  nowMs: number;
}

const sentenceVolume = (name: string | null): string => name || 'The startup disk';

function collect(x: SuggestionInput): Suggestion[] {
  const out: Suggestion[] = [];
  const add = (s: Suggestion) => out.push(s);
  const nowS = x.nowMs / 1000;
  const f = x.forecast;
  if (!x.fdaGranted)
    add({ key: 'fda', icon: 'lock', title: 'Turn on Full Disk Access', goal: { to: 'fda' }, weight: Infinity,
      body: 'So Quindle can check the places the system keeps private.' });
  if (f?.kind === 'shrinking' && (f.low || f.projected - nowS < 2 * FORECAST_WINDOW_S)) {
    const volume = sentenceVolume(x.volumeName);
    add({ key: 'forecast', icon: 'disk', goal: { to: 'spacelens' }, weight: Infinity,
      title: f.low ? `${volume} is under a tenth free` : `${volume} runs low around ${dayMonth(f.projected)}`,
      body: `It is losing about ${formatBytes(f.lossPerDay)} a day, going by the last ${formatCountNoun(f.days, 'day')}.` });
  }
  for (const threat of x.watch?.threats ?? [])
    add({ key: `threat:${threat.path}`, icon: 'bug', goal: { to: 'protection' }, weight: Infinity,
      title: `Known malware in Downloads: ${threat.path.slice(threat.path.lastIndexOf('/') + 1)}`,
      body: `It matches Quindle’s signature for ${threat.name}. Do not open it; review it in Protection.` });
  const watchedThreats = new Set((x.watch?.threats ?? []).map((t) => t.path));
  const found = x.threats.filter((t) => !watchedThreats.has(t.path));
  if (found.length > 0)
    add({ key: 'threats', icon: 'bug', goal: { to: 'protection' }, weight: Infinity,
      title: found.length === 1 ? `Known malware: ${found[0].path.slice(found[0].path.lastIndexOf('/') + 1)}`
        : `${formatCountNoun(found.length, 'file')} matched known malware`,
      body: 'Do not open them. Review them in Protection, where removing moves them to Recovery.' });
  const fresh = x.watch?.newStartup ?? [];
  if (fresh.length > 0)
    add({ key: 'startup', icon: 'rocket', goal: { to: 'protection' }, weight: Infinity,
      title: fresh.length === 1 ? `A new login item: ${fresh[0].name}` : formatCountNoun(fresh.length, 'new login item'),
      body: 'Something set itself to start by itself since you last looked. If you did not install it, review it.' });
  const watched = x.watch?.updates ?? [];
  if (x.apps.updates === 0 && watched.length > 0)
    add({ key: 'watch-updates', icon: 'update', goal: { to: 'applications' }, weight: Infinity,
      title: `Install ${formatCountNoun(watched.length, 'app update')}`,
      body: `${watched.slice(0, 3).join(', ')}${watched.length > 3 ? ' and more' : ''}, found by the weekly check.` });
  const junk = x.watch?.junkBytes ?? 0;
  if (!x.cleanup.hasReport && junk > 500_000_000)
    add({ key: 'watch-junk', icon: 'clean', goal: { to: 'cleanup', review: false }, weight: junk,
      title: `About ${formatBytes(junk)} that rebuilds itself`,
      body: `Found by the background check ${formatAge(x.watch?.junkAt, nowS).toLowerCase()}. Scan in Cleanup to see and clean it.` });
  if (x.apps.updates > 0)
    add({ key: 'updates', icon: 'update', goal: { to: 'applications', section: 'updater' }, weight: Infinity,
      title: `Install ${formatCountNoun(x.apps.updates, 'app update')}`,
      body: 'Newer versions are waiting. Updates fix bugs and security holes.' });
  if (x.cleanup.safeBytes > 500_000_000)
    add({ key: 'safe', icon: 'clean', goal: { to: 'cleanup', review: x.cleanup.hasReport }, weight: x.cleanup.safeBytes,
      title: `Clean ${formatBytes(x.cleanup.safeBytes)} that rebuilds itself`,
      body: 'Caches, logs and build files the last scan measured.' });
  if (x.cleanup.developerReview > 1_000_000_000)
    add({ key: 'developer', icon: 'terminal', weight: x.cleanup.developerReview,
      goal: { to: 'cleanup', review: true, ...(x.cleanup.developerGroup ? { group: x.cleanup.developerGroup } : {}) },
      title: `Review ${formatBytes(x.cleanup.developerReview)} of developer data`,
      body: 'Models, archives, toolchains and emulators. Costly to get back, so never ticked for you.' });
  if (x.clutterWorth > 500_000_000)
    add({ key: 'clutter', icon: 'folder', goal: { to: 'clutter' }, weight: x.clutterWorth,
      title: `Sort ${formatBytes(x.clutterWorth)} of clutter`,
      body: 'Duplicates, lookalike photos, old large files and spent installers.' });
  if (x.apps.unused.count > 0)
    add({ key: 'unused', icon: 'appstore', goal: { to: 'applications', section: 'uninstaller', filter: 'unused' },
      weight: x.apps.unused.bytes, title: `${formatCountNoun(x.apps.unused.count, 'app')} not opened in 3 months`,
      body: `${formatBytes(x.apps.unused.bytes)} between them, going by when the file system last saw each opened.` });
  if (x.apps.leftoverBytes > 100_000_000)
    add({ key: 'leftovers', icon: 'package', goal: { to: 'applications', section: 'leftovers' }, weight: x.apps.leftoverBytes,
      title: `Clear ${formatBytes(x.apps.leftoverBytes)} of app leftovers`, body: 'Files from apps you already removed.' });
  if (x.recoveryBytes > 1_000_000_000)
    add({ key: 'recovery', icon: 'history', goal: { to: 'recovery' }, weight: x.recoveryBytes,
      title: `${formatBytes(x.recoveryBytes)} waiting in Recovery`,
      body: 'Held for Undo. Empty Recovery below once you are sure, and the space is free.' });
  if (x.recommendedTasks > 0)
    add({ key: 'tasks', icon: 'wrench', goal: { to: 'performance' }, weight: 0,
      title: `Run ${formatCountNoun(x.recommendedTasks, 'maintenance task')}`,
      body: 'Housekeeping that is due. None of it touches your files.' });
  if (!x.cleanup.hasReport && (x.lastScanned === null || x.nowMs - x.lastScanned > 7 * DAY_S * 1000))
    add({ key: 'smartcare', icon: 'computer', goal: { to: 'smartcare' }, weight: -1, title: 'Run Rired Iroz',
      body: x.lastScanned === null
        ? 'One scan that checks everything. Everything here comes from scans.'
        : `Last run ${formatAge(x.lastScanned / 1000, nowS).toLowerCase()}. Everything above comes from scans.` });
  return out;
}

// Infinity − Infinity is NaN, so weights are compared, never subtracted; equal weights keep their order.
const byWeight = (a: Suggestion, b: Suggestion): number => (a.weight === b.weight ? 0 : a.weight > b.weight ? -1 : 1);

/** Every suggestion that holds, highest weight first; the tile shows the first three. */
export const suggestions = (input: SuggestionInput): Suggestion[] => collect(input).sort(byWeight);

export const opportunitiesLine = (n: number): string =>
  n === 0 ? 'From what the last scans measured' : `${formatCountNoun(n, 'opportunity', 'opportunities')}, from what the last scans measured`;

// ---- Recovery

export interface RecoveryView {
  held: number;
  emphasised: boolean;
  itemsLine: string;
  limitText: string;
  warning: string | null;
}

export function recoveryView(status: RecoveryStatus | null, volumes: readonly VolumeInfo[] | undefined, limitGB: number):
  RecoveryView {
  const volume = startupVolume(volumes);
  const held = status?.bytes ?? 0;
  const items = status?.items ?? 0;
  const over = limitGB > 0 && held > limitGB * 1_000_000_000;
  const heavy = volume !== null && held > 0 && (held >= 0.05 * volume.total || held > volume.free);
  let warning: string | null = null;
  if (over) warning = `Over the ${limitGB} GB limit: the latest clean alone is larger, and it is kept so it can be undone.`;
  else if (heavy)
    warning = `Recovery holds ${formatPercent(volume.total > 0 ? held / volume.total : 1)} of ${volume.name || 'the disk'}. `
      + 'Held files are not free space until Recovery is emptied.';
  return {
    held, emphasised: over || heavy, warning,
    itemsLine: items > 0 ? `${formatCountNoun(items, 'item')} held for Undo. Held files still take space.`
      : 'Nothing held. Removed apps and files wait here before they go for good.',
    limitText: limitGB > 0 ? `${limitGB} GB` : 'Unlimited',
  };
}

// ---- Storage forecast texts

export interface ForecastText {
  figure: string;
  emphasised: boolean;
  lines: string[];
}

export function forecastText(f: Forecast | null, volumeName: string | null, nowS: number): ForecastText {
  if (!f) return { figure: '', emphasised: false, lines: ['Reading the free-space history…'] };
  const days = formatCountNoun(f.days, 'day');
  const inside = volumeName || 'the startup disk';
  if (f.kind === 'notEnough')
    return { figure: 'Not yet', emphasised: false, lines: [`${days} of free-space history so far. A forecast needs 7, so it is not a guess.`] };
  if (f.kind === 'steady')
    return { figure: 'Steady', emphasised: false, lines: [`Free space on ${inside} has held steady over the last ${days}.`] };
  const loss = formatBytes(f.lossPerDay);
  return {
    figure: f.low ? 'Already low' : `Around ${dayMonth(f.projected)}`,
    emphasised: f.low || f.projected - nowS <= FORECAST_WINDOW_S,
    lines: [
      f.low ? `${volumeName || 'The startup disk'} has less than a tenth free, and is losing about ${loss} a day.`
        : `when ${inside} gets down to a tenth free, losing about ${loss} a day.`,
      `Likely between ${dayMonth(f.earliest)} and ${f.latest === null ? 'much later' : dayMonth(f.latest)}. `
        + `A projection from ${days} of Quindle’s own readings, not a promise; cleanups are left out of the rate.`,
    ],
  };
}

// ---- History

export const OUTCOME_LABELS: Readonly<Record<Outcome, string>> = {
  removed: 'Removed', held: 'In Recovery', restored: 'Put back', purged: 'Removed', failed: 'Could not remove',
  skipped: 'Left alone', pending: 'Not reached',
};

export type Entry = { kind: 'tx'; at: number; tx: Transaction } | { kind: 'record'; at: number; record: HistoryRecord };

export const HISTORY_ROWS = 40;

const shownRecord = (e: HistoryRecord): boolean =>
  e.kind === 'scanned' || e.kind === 'tasksRun' || e.kind === 'threatsChecked' || (e.kind === 'cleaned' && e.module === 'cloud');

/** Transactions at their start and the records the history shows, newest first, at most 40. */
export function historyEntries(txs: readonly Transaction[], events: readonly HistoryRecord[]): Entry[] {
  const entries: Entry[] = [
    ...txs.map((tx): Entry => ({ kind: 'tx', at: tx.startedAt * 1000, tx })),
    ...events.filter(shownRecord).map((record): Entry => ({ kind: 'record', at: record.at, record })),
  ];
  return entries.sort((a, b) => b.at - a.at).slice(0, HISTORY_ROWS);
}

export const canUndo = (tx: Transaction): boolean => tx.bytesHeld > 0 && tx.status !== 'restored';

export function txLine(tx: Transaction): string {
  const parts: string[] = [];
  const removed = removedBytes(tx);
  const restored = restoredBytes(tx);
  if (removed > 0) parts.push(`${formatBytes(removed)} removed`);
  if (tx.bytesHeld > 0) parts.push(`${formatBytes(tx.bytesHeld)} in Recovery`);
  if (tx.bytesFailed > 0) parts.push(`${formatBytes(tx.bytesFailed)} could not be removed`);
  if (restored > 0) parts.push(`${formatBytes(restored)} put back`);
  return parts.length > 0 ? parts.join(' · ') : 'Nothing changed';
}

/** "took …" only for a run that completed; one still going or left unfinished has no end to measure. */
export function tookText(tx: Pick<Transaction, 'startedAt' | 'completedAt'>): string | null {
  if (tx.completedAt === null || tx.completedAt === undefined) return null;
  const seconds = tx.completedAt - tx.startedAt;
  return seconds < 1 ? 'took under a second' : `took ${Math.round(seconds)} s`;
}

export function txDetails(tx: ListedTransaction): string {
  // Counted over every item: the light list carries only the first ones.
  const s = {
    ...summarizeTransactions([tx]), processed: itemCount(tx), removed: tally(tx, 'removed').items + tally(tx, 'purged').items,
    held: tally(tx, 'held').items, restored: tally(tx, 'restored').items, skipped: tally(tx, 'skipped').items,
    notReached: tally(tx, 'pending').items, failed: tally(tx, 'failed').items,
  };
  const parts: string[] = [];
  const count = (n: number, text: string) => n > 0 && parts.push(`${n} ${text}`);
  if (s.processed > 0) parts.push(`${formatCountNoun(s.processed, 'item')} processed`);
  count(s.removed, 'removed for good');
  count(s.held, 'moved to Recovery');
  count(s.restored, 'put back');
  count(s.skipped, 'skipped');
  count(s.notReached, 'not reached');
  count(s.failed, 'errors');
  if (s.freeChange !== null) parts.push(`free space ${freeChangeText(s.freeChange)}`);
  const took = tookText(tx);
  if (took) parts.push(took);
  if (tx.interrupted) parts.push('cut short and repaired');
  return parts.join(' · ');
}

export const ITEMS_SHOWN = 50;

export function itemRows(tx: Transaction, home: string | null) {
  return tx.items.slice(0, ITEMS_SHOWN).map((i) => ({
    path: homeRelative(i.path, home), hover: i.error ?? i.reason, bytes: i.bytesDone, label: OUTCOME_LABELS[i.outcome],
    failed: i.outcome === 'failed',
  }));
}

/** What the rows leave out, counted against the items at hand (none yet while they are still being read). */
export function moreItems(tx: ListedTransaction): string | null {
  const shown = Math.min(tx.items.length, ITEMS_SHOWN);
  return itemCount(tx) > shown ? `and ${itemCount(tx) - shown} more` : null;
}

export function recordLine(r: HistoryRecord): string {
  let text: string;
  if (r.bytes > 0) text = `${formatBytes(r.bytes)} ${r.module === 'cloud' ? 'released' : 'found'}`;
  else text = r.kind === 'threatsChecked' ? formatCountNoun(r.items, 'file') : formatCountNoun(r.items, 'item');
  if (r.ms !== undefined) text += ` · ${(r.ms / 1000).toFixed(1)} s`;
  return text;
}
