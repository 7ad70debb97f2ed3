// The popover's decisions: the health verdict, the task machine's cards, the recommendation of the moment and
// the tiles' texts. Plain functions over plain data; no React, no client.
import type { ActivitySample, QuickScanResult, ThreatReport, Transaction, WatchState } from '../../ipc';
import { formatAge, formatBytes, formatCountNoun, formatMinutes } from '../../format';
import type { HistoryRecord } from '../../window/history';
import { freeChangeText, summarizeTransactions } from '../staging/summary';

export type HealthLevel = 'good' | 'fair' | 'care';

export interface Health {
  level: HealthLevel;
  label: string;
  reason: string;
}

export interface HealthInput {
  malwareFound: boolean;
  freeShare: number;
  pressure: number;
  batteryHealth: string | null;
}

const care = (reason: string): Health => ({ level: 'care', label: 'Needs care', reason });
const fair = (reason: string): Health => ({ level: 'fair', label: 'Fair', reason });

/** The first rule that holds, from the most pressing. */
export function macHealth({ malwareFound, freeShare, pressure, batteryHealth }: HealthInput): Health {
  if (malwareFound) return care('known malware found');
  if (freeShare < 0.08) return care('disk almost full');
  if (pressure >= 4) return care('memory critical');
  if (freeShare < 0.15) return fair('disk space is low');
  if (pressure >= 2) return fair('memory under pressure');
  if (batteryHealth && /poor|check/i.test(batteryHealth)) return fair('battery needs service');
  return { level: 'good', label: 'Good', reason: 'nothing needs you' };
}

export const pressureWord = (pressure: number): string =>
  pressure === 1 ? 'Normal' : pressure === 2 ? 'Elevated' : pressure === 4 ? 'Critical' : '–';

export type Task =
  | { kind: 'idle' }
  | { kind: 'junk-scan'; progress: number; bytes: number; label: string }
  | { kind: 'junk-found'; report: QuickScanResult; bytes: number; count: number }
  | { kind: 'junk-clean'; done: number; total: number; bytes: number }
  | { kind: 'junk-done'; tx: Transaction }
  | { kind: 'malware-scan'; scanned: number; total: number; found: number }
  | { kind: 'malware-done'; report: ThreatReport }
  | { kind: 'stopped'; what: 'The junk scan' | 'The malware check' }
  | { kind: 'error'; message: string };

export const isBusy = (task: Task): boolean =>
  task.kind === 'junk-scan' || task.kind === 'junk-clean' || task.kind === 'malware-scan';

export type CardAction =
  | { kind: 'menu'; word: string }
  | { kind: 'junk-scan' }
  | { kind: 'clean' }
  | { kind: 'malware' }
  | { kind: 'stop' }
  | { kind: 'idle' }
  | { kind: 'dismiss'; what: 'junk' | 'startup' | 'threats' | 'updates' };

export interface CardButton {
  label: string;
  action: CardAction;
}

export interface Card {
  eyebrow?: string;
  title: string;
  body: string;
  primary?: CardButton;
  secondary?: CardButton;
  /** A progress card: its share done, or null for a running bar until a total is known. */
  progress?: number | null;
}

const go = (word: string): CardAction => ({ kind: 'menu', word });
const DONE: CardButton = { label: 'Done', action: { kind: 'idle' } };
const LATER: CardButton = { label: 'Later', action: { kind: 'idle' } };
const STOP: CardButton = { label: 'Stop', action: { kind: 'stop' } };
const SCAN_JUNK: CardButton = { label: 'Scan for Junk', action: { kind: 'junk-scan' } };
const TODAY = 'Today’s recommendation';

export const fileName = (path: string): string => path.slice(path.lastIndexOf('/') + 1) || path;
/** A relative time in lower case ("3 days ago", "just now"); `at` and `now` in ms. */
export const relativeLower = (at: number, now: number): string => formatAge(at / 1000, now / 1000).toLowerCase();

function junkDoneCard(tx: Transaction): Card {
  const s = summarizeTransactions([tx]);
  const parts = [`${s.removed} removed for good`];
  if (s.held > 0) parts.push(`${s.held} moved to Recovery`);
  if (s.freeChange !== null) parts.push(`disk space ${freeChangeText(s.freeChange)}`);
  if (s.failed > 0) parts.push(`${s.failed} could not be removed`);
  if (tx.cancelled) parts.push('stopped before the end');
  return {
    title: `${formatBytes(s.bytesCleaned)} cleaned, verified`, body: parts.join(' · '),
    primary: { label: 'See the record', action: go('go-activity') }, secondary: DONE,
  };
}

function malwareDoneCard(report: ThreatReport): Card {
  const n = report.threats.length;
  if (n === 0)
    return {
      title: 'No known malware',
      body: `${report.scanned} programs checked against ${report.rules} of Quindle’s signatures. This finds known malware only.`,
      primary: DONE,
    };
  const more = n > 1 ? ` and ${n - 1} more` : '';
  return {
    title: `${formatCountNoun(n, 'file')} matched known malware`,
    body: `${report.threats[0].name}${more}. Review them in Protection, where removing moves them to Recovery.`,
    primary: { label: 'Review in Protection', action: go('go-protection') }, secondary: LATER,
  };
}

/** The card of a task under way or finished; none while idle (the recommendation shows then). */
export function taskCard(task: Task): Card | null {
  switch (task.kind) {
    case 'idle':
      return null;
    case 'junk-scan':
      return { title: 'Looking for junk', body: `${task.label} · ${formatBytes(task.bytes)} so far`, progress: task.progress, primary: STOP };
    case 'junk-clean':
      return {
        title: 'Cleaning', body: `${task.done} of ${task.total} · ${formatBytes(task.bytes)} measured`,
        progress: task.total > 0 ? task.done / task.total : 0, primary: STOP,
      };
    case 'malware-scan': {
      const total = task.total > 0 ? ` of ${task.total}` : '';
      const found = task.found > 0 ? ` · ${task.found} matched` : '';
      return {
        title: 'Checking for known malware', body: `${task.scanned}${total} programs${found}`,
        progress: task.total > 0 ? task.scanned / task.total : null, primary: STOP,
      };
    }
    case 'junk-found':
      if (task.bytes > 0)
        return {
          title: `${formatBytes(task.bytes)} of junk that rebuilds itself`,
          body: `${formatCountNoun(task.count, 'item')}: caches, logs, build files and attachments. One step: what rebuilds itself is removed for good, anything else is held in Recovery for Undo.`,
          primary: { label: `Clean ${formatBytes(task.bytes)}`, action: { kind: 'clean' } },
          secondary: { label: 'Review', action: go('go-cleanup') },
        };
      return {
        title: 'No junk to clean', body: 'Nothing found that rebuilds itself. My Clutter can look at large and duplicate files.',
        primary: { label: 'Open My Clutter', action: go('go-clutter') }, secondary: DONE,
      };
    case 'junk-done':
      return junkDoneCard(task.tx);
    case 'malware-done':
      return malwareDoneCard(task.report);
    case 'stopped':
      return { title: `${task.what} was stopped`, body: 'Nothing more was changed. What finished is in Quindle’s record.', primary: DONE };
    case 'error':
      return { title: 'That did not finish', body: task.message, primary: DONE };
  }
}

export const MALWARE_CHECK_DUE_MS = 604_800_000;

export interface RecommendInput {
  watch: WatchState | null;
  freeShare: number;
  free: number | null;
  junkNotifyGB: number;
  lastCheck: HistoryRecord | null;
  pressure: number;
  now: number;
  /** Matches of the latest malware check that still stand. */
  checked?: readonly KnownFile[];
}

export interface KnownFile {
  path: string;
  name: string;
}

/**
 * The known malware the popover speaks of: the watcher's finds in Downloads, then the latest check's matches that
 * still stand, each file once. The chip's count and the card's names both read this one list.
 */
export function knownMalware(watch: WatchState | null, checked: readonly KnownFile[]): (KnownFile & { inDownloads: boolean })[] {
  const out: (KnownFile & { inDownloads: boolean })[] = [];
  const seen = new Set<string>();
  for (const [list, inDownloads] of [[watch?.threats ?? [], true], [checked, false]] as const)
    for (const t of list)
      if (!seen.has(t.path)) {
        seen.add(t.path);
        out.push({ path: t.path, name: t.name, inDownloads });
      }
  return out;
}

/** The first recommendation that applies, in the popover's order. */
export function recommendation({ watch, freeShare, free, junkNotifyGB, lastCheck, pressure, now, checked = [] }: RecommendInput): Card {
  const known = knownMalware(watch, checked);
  const found = known[0]?.inDownloads ? known : [];
  const threats = known.length;
  const threat = found[0];
  if (threat && found.length > 1) {
    const names = [...new Set(found.map((t) => t.name))];
    const list = names.length < 2 ? names[0] : `${names.slice(0, -1).join(', ')} and ${names[names.length - 1]}`;
    return {
      eyebrow: found.every((t) => t.inDownloads) ? 'Found in Downloads' : 'Found in Downloads and by the last check',
      title: `Known malware: ${fileName(threat.path)} and ${found.length - 1} more`,
      body: `They match Quindle’s ${names.length > 1 ? 'signatures' : 'signature'} for ${list}. Do not open them. Protection removes them to Recovery.`,
      primary: { label: 'Review in Protection', action: go('go-protection') },
      secondary: { label: 'Later', action: { kind: 'dismiss', what: 'threats' } },
    };
  }
  if (threat)
    return {
      eyebrow: 'Found in Downloads', title: `Known malware: ${fileName(threat.path)}`,
      body: `It matches Quindle’s signature for ${threat.name}. Do not open it. Protection removes it to Recovery.`,
      primary: { label: 'Review in Protection', action: go('go-protection') },
      secondary: { label: 'Later', action: { kind: 'dismiss', what: 'threats' } },
    };
  if (threats > 0)
    return {
      eyebrow: 'Found by the last check', title: `${formatCountNoun(threats, 'file')} matched known malware`,
      body: 'Do not open them. Protection removes them to Recovery, where Undo can put them back.',
      primary: { label: 'Review in Protection', action: go('go-protection') },
    };
  const startup = watch?.newStartup ?? [];
  if (startup.length > 0) {
    const item = startup[startup.length - 1];
    const body = item.program
      ? `It starts ${item.system ? 'for everyone' : 'when you log in'}: ${fileName(item.program)}. If you did not install it, review it in Protection.`
      : 'It starts by itself. If you did not install it, review it in Protection.';
    return {
      eyebrow: 'New since you last looked',
      title: startup.length > 1 ? `${startup.length} new login items` : `A new login item: ${item.name}`, body,
      primary: { label: 'Review', action: go('go-protection') },
      secondary: { label: 'It’s mine', action: { kind: 'dismiss', what: 'startup' } },
    };
  }
  if (freeShare < 0.15)
    return {
      eyebrow: TODAY, title: 'You are low on disk space',
      body: `Only ${formatBytes(free ?? 0)} free. Look for junk that rebuilds itself — it takes seconds.`, primary: SCAN_JUNK,
    };
  if (watch && watch.junkBytes !== null && watch.junkAt !== null && watch.junkBytes >= junkNotifyGB * 1_000_000_000)
    return {
      eyebrow: 'Found by itself', title: `${formatBytes(watch.junkBytes)} of junk that rebuilds itself`,
      body: `From the check ${relativeLower(watch.junkAt * 1000, now)}. Scan again to see it and clean it in one step.`,
      primary: SCAN_JUNK, secondary: { label: 'Later', action: { kind: 'dismiss', what: 'junk' } },
    };
  if (!lastCheck || now - lastCheck.at > MALWARE_CHECK_DUE_MS)
    return {
      eyebrow: TODAY, title: 'Check for known malware',
      body: lastCheck
        ? `Last checked ${relativeLower(lastCheck.at, now)}. Quindle’s signatures are updated with Quindle.`
        : 'Not checked from Quindle yet. It reads programs only, and takes a minute or two.',
      primary: { label: 'Check Now', action: { kind: 'malware' } },
    };
  if (pressure >= 2)
    return {
      eyebrow: TODAY, title: 'Memory is under pressure',
      body: 'Quitting the app that uses the most relieves it. Quindle shows which one.',
      primary: { label: 'See Heavy Apps', action: go('go-performance') },
    };
  const updates = watch?.updates ?? [];
  if (updates.length > 0) {
    const more = updates.length > 3 ? ` and ${updates.length - 3} more` : '';
    return {
      eyebrow: TODAY,
      title: updates.length === 1 ? `An update for ${updates[0]}` : `${updates.length} app updates are available`,
      body: `${updates.slice(0, 3).join(', ')}${more}. Each opens where that app is updated.`,
      primary: { label: 'See Updates', action: go('go-applications') },
      secondary: { label: 'Later', action: { kind: 'dismiss', what: 'updates' } },
    };
  }
  return {
    eyebrow: TODAY, title: 'Your computer is in good shape',
    body: 'For the whole picture — junk, apps, clutter and maintenance — run Rired Iroz.',
    primary: { label: 'Open Rired Iroz', action: go('go-smartcare') }, secondary: SCAN_JUNK,
  };
}

/** The newest "threatsChecked" record, or none. */
export function lastMalwareCheck(events: readonly HistoryRecord[]): HistoryRecord | null {
  let last: HistoryRecord | null = null;
  for (const e of events) if (e.kind === 'threatsChecked' && (!last || e.at >= last.at)) last = e;
  return last;
}

export type Battery = NonNullable<ActivitySample['battery']>;

export function batteryState(b: Battery): string {
  if (b.charging) return b.minutesLeft !== null ? `${formatMinutes(b.minutesLeft)} to full` : 'Charging';
  if (b.onPower) return b.level >= 0.99 ? 'Fully charged' : 'On power';
  return b.minutesLeft !== null ? `${formatMinutes(b.minutesLeft)} remaining` : 'Estimating…';
}

/** The process with the highest load, named by its application when that name begins with the process's. */
export function busiest(sample: ActivitySample | null): { name: string; cpu: number } | null {
  const rows = sample?.processes ?? [];
  if (rows.length === 0) return null;
  const top = rows.reduce((a, b) => (b.cpu > a.cpu ? b : a));
  const app = top.app ? fileName(top.app).replace(/\.app$/, '') : null;
  return { name: app && app.startsWith(top.name) ? app : top.name, cpu: top.cpu };
}

export const CHART_W = 140;
export const CHART_H = 24;

/** The line and its fill for the last 30 values across the 140 x 24 box, scaled to `max` or the largest (≥ 1). */
export function sparkline(values: readonly number[], max?: number): { line: string; area: string } | null {
  const last = values.slice(-30);
  if (last.length === 0) return null;
  const top = max ?? Math.max(1, ...last);
  const step = last.length > 1 ? CHART_W / (last.length - 1) : 0;
  const points = last.map((v, i) => {
    const y = CHART_H - (Math.min(Math.max(v, 0), top) / top) * CHART_H;
    return `${(i * step).toFixed(1)},${y.toFixed(1)}`;
  });
  const line = `M${points.join(' L')}`;
  const lastX = ((last.length - 1) * step).toFixed(1);
  return { line, area: `${line} L${lastX},${CHART_H} L0,${CHART_H} Z` };
}
