// Rired Iroz's decisions over plain figures: the board's headline, each card's summary and lines, and the
// diagnosis with its conditions and tiles. No React, no client, no store.
import { formatBytes, formatCountNoun } from '../../format';
import type { VolumeInfo } from '../../ipc';
import { MODULES } from '../../ui/modules';
import { FORECAST_WINDOW_S, type Forecast } from '../activity/forecast';
import { dayMonth } from '../activity/rules';
import { RUN_CARDS, type CardId, type CardState, type RunFigures, type SmartCarePhase } from './store';

export const SAFE_ATTENTION_BYTES = 5e9;

export function headline(phase: SmartCarePhase, freed: number, included: number): string {
  switch (phase) {
    case 'scanning': return 'Checking everything at once…';
    case 'running': return 'Taking care of your computer…';
    case 'done': return freed > 0 ? `All done. ${formatBytes(freed)} cleaned.` : 'All done. Your computer is looked after.';
    default:
      return included > 0 ? 'Your tasks are ready to run. Look what we found:' : 'Nothing needs running. Here is how your computer looks:';
  }
}

export interface CardFigures {
  cleanup: { reportBytes: number | null; selectedBytes: number };
  protection: { matches: number };
  /** `runnable`: the listed tasks this system can run, when a list was read. */
  performance: { quiet: number; password: number; runnable?: number };
  applications: { updates: number; leftoverBytes: number };
  clutter: { worth: number; folderLabel: string };
}

export interface Summary {
  empty: boolean;
  title: string;
  sub: string;
}

export function cardSummary(card: CardId, f: CardFigures): Summary {
  switch (card) {
    case 'cleanup': {
      const { reportBytes, selectedBytes } = f.cleanup;
      return !reportBytes ? { empty: true, title: 'No junk', sub: 'Nothing to clean' }
        : { empty: false, title: `${formatBytes(reportBytes)} of junk`, sub: `${formatBytes(selectedBytes)} to clean` };
    }
    case 'protection':
      return f.protection.matches === 0 ? { empty: true, title: 'No known malware', sub: 'matched Quindle’s signatures' }
        : { empty: false, title: formatCountNoun(f.protection.matches, 'threat'), sub: 'to remove' };
    case 'performance': {
      const { quiet, password, runnable } = f.performance;
      if (quiet === 0 && password === 0)
        return runnable === 0 ? { empty: true, title: 'Not available here', sub: 'No maintenance can run on this system' }
          : { empty: true, title: 'Up to date', sub: 'No maintenance due' };
      const sub = quiet > 0 && password > 0 ? `to run · ${password} more need a password` : quiet > 0 ? 'to run' : 'need your password';
      return { empty: false, title: formatCountNoun(quiet > 0 ? quiet : password, 'task'), sub };
    }
    case 'applications': {
      const { updates, leftoverBytes } = f.applications;
      if (updates === 0 && leftoverBytes === 0) return { empty: true, title: 'No updates found', sub: 'No leftovers found' };
      return updates > 0 ? { empty: false, title: formatCountNoun(updates, 'update'), sub: 'available to install' }
        : { empty: false, title: `${formatBytes(leftoverBytes)} of leftovers`, sub: 'from apps you removed' };
    }
    case 'clutter': {
      const { worth, folderLabel } = f.clutter;
      return worth === 0
        ? { empty: true, title: 'No clutter', sub: folderLabel === 'Home folder' ? 'in your home folder' : `in ${folderLabel}` }
        : { empty: false, title: formatBytes(worth), sub: 'worth a look' };
    }
  }
}

export interface CardView {
  title: string;
  sub: string;
  checkbox: boolean;
  spinner: boolean;
  check: boolean;
  outlined: boolean;
  review: boolean;
}

export interface CardContext {
  phase: SmartCarePhase;
  scan: CardState;
  run: CardState;
  included: boolean;
  running: boolean;
  summary: Summary;
  figures: RunFigures;
}

const RUN_WORDS: Readonly<Record<CardState, string>> = { active: 'Working…', done: 'Done', failed: 'Needs a look', waiting: 'Waiting…' };

function doneTitle(card: CardId, figures: RunFigures): string | null {
  if (card === 'cleanup') return formatBytes(figures.cleaned);
  if (card === 'performance') return `${formatCountNoun(figures.tasks, 'task')} run`;
  if (card === 'protection') return `${formatCountNoun(figures.threats, 'threat')} removed`;
  return null;
}

export function cardView(card: CardId, c: CardContext): CardView {
  const succeeded = c.phase === 'done' && c.included && c.run === 'done';
  const flags = {
    checkbox: c.phase === 'results' && RUN_CARDS.includes(card) && !c.summary.empty,
    spinner: c.running, check: succeeded, outlined: c.running,
    review: c.scan !== 'active' && c.phase !== 'running',
  };
  if (c.scan === 'active') {
    const features = MODULES[card].features.slice(0, 2).map((f) => f.label).join(', ');
    return { ...flags, title: 'Scanning…', sub: features || 'Looking' };
  }
  if (c.scan === 'failed') return { ...flags, title: 'Could not check', sub: 'Open it to try again' };
  // A failed Run empties Performance's selection, so its summary would read "Up to date": say what ran instead.
  const failedTasks = c.phase === 'done' && c.included && c.run === 'failed' && card === 'performance' && c.figures.tried > 0;
  const title = (succeeded && doneTitle(card, c.figures))
    || (failedTasks && `${c.figures.tasks} of ${formatCountNoun(c.figures.tried, 'task')} ran`) || c.summary.title;
  let sub = c.summary.sub;
  if (c.phase === 'running' && c.included) sub = RUN_WORDS[c.run];
  else if (c.phase === 'done' && c.included) sub = succeeded ? (card === 'cleanup' ? 'Cleaned and verified' : 'Done') : 'Needs a look';
  return { ...flags, title, sub };
}

// ---- Diagnosis

export interface DiagnosisInput {
  junk: { safeSelected: number; review: number; protected: number; protectedCount: number };
  matches: number;
  quiet: number;
  password: number;
  leftoverBytes: number;
  clutterWorth: number;
  updates: number;
  fdaGranted: boolean;
  forecast: Forecast | null;
  volume: VolumeInfo | null;
  nowS: number;
  // The cards the Run includes: the Safe tile counts only what Run does (all of them when absent).
  run?: ReadonlySet<'cleanup' | 'protection' | 'performance'>;
}

export interface Condition {
  level: 'attention' | 'note';
  text: string;
}

export interface Diagnosis {
  status: 'attention' | 'good';
  conditions: Condition[];
  safe: { bytes: number; line: string };
  review: { bytes: number; line: string };
  protected: { bytes: number; line: string };
}

export function diagnosis(x: DiagnosisInput): Diagnosis {
  const c: Condition[] = [];
  const attention = (text: string) => c.push({ level: 'attention', text });
  const note = (text: string) => c.push({ level: 'note', text });
  const f = x.forecast;
  const v = x.volume;
  if (f?.kind === 'shrinking' && !f.low && f.projected - x.nowS <= FORECAST_WINDOW_S)
    attention(`At the rate of the last ${f.days} days, ${v?.name || 'the startup disk'} gets down to a tenth free around ${dayMonth(f.projected)}.`);
  if (v && v.total > 0 && v.free / v.total < 0.1)
    attention(`${v.name} has ${formatBytes(v.free)} free — under a tenth of the disk. Updates and apps fail once it fills up.`);
  if (x.matches > 0) attention(`${formatCountNoun(x.matches, 'file')} matched Quindle’s known-malware signatures.`);
  if (x.junk.safeSelected >= SAFE_ATTENTION_BYTES)
    attention(`${formatBytes(x.junk.safeSelected)} of caches, logs and build files that rebuild on their own.`);
  if (x.quiet + x.password > 0) note(`${formatCountNoun(x.quiet + x.password, 'maintenance task')} due, going by when each last ran.`);
  if (x.updates > 0) note(`${formatCountNoun(x.updates, 'app update')} available.`);
  if (!x.fdaGranted) note('Full Disk Access is off, so Mail, Safari and some app data were not checked.');
  const joined = (parts: [number, string][]) => parts.filter(([n]) => n > 0).map(([, t]) => t).join(' · ');
  const runs = (card: 'cleanup' | 'protection' | 'performance') => !x.run || x.run.has(card);
  const threats = runs('protection') ? x.matches : 0, quiet = runs('performance') ? x.quiet : 0;
  return {
    status: c.some((k) => k.level === 'attention') ? 'attention' : 'good',
    conditions: c,
    safe: {
      bytes: runs('cleanup') ? x.junk.safeSelected : 0,
      line: joined([[threats, `${formatCountNoun(threats, 'threat')} to quarantine`],
        [quiet, `${formatCountNoun(quiet, 'task')} without a password`]]),
    },
    review: {
      bytes: x.junk.review + x.leftoverBytes + x.clutterWorth,
      line: joined([[x.updates, formatCountNoun(x.updates, 'update')],
        [x.password, `${formatCountNoun(x.password, 'task')} needing your password`]]),
    },
    protected: { bytes: x.junk.protected, line: formatCountNoun(x.junk.protectedCount, 'item') },
  };
}
