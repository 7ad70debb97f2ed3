// The Protection module's decisions, kept apart from React and the client: what needs attention, the counts of
// the results screen, the default selection, the owners of traces, what a run did, and which rows offer what.
import type { CheckupRow, Level, Permissions, PrivacyTrace, StartupItem, ThreatReport, Transaction } from '../../ipc';
import { formatBytes, formatCountNoun } from '../../format';
import type { ChartNode } from '../../ui/charts/data';

export type Section = 'malware' | 'privacy' | 'permissions' | 'system' | 'startup' | 'extensions';
export type PartName = 'startup' | 'malware' | 'traces' | 'permissions' | 'checkup' | 'extensions';
export type PartState = 'waiting' | 'active' | 'done' | 'failed';

export const RESETTABLE_SERVICES: ReadonlySet<string> = new Set([
  // Flatpak's portal permissions, which its store forgets on request.
  'location', 'notifications', 'background', 'screenshot',
  'kTCCServiceCamera', 'kTCCServiceMicrophone', 'kTCCServiceAddressBook', 'kTCCServiceCalendar',
  'kTCCServiceReminders', 'kTCCServicePhotos', 'kTCCServiceAppleEvents', 'kTCCServiceSystemPolicyDesktopFolder',
  'kTCCServiceSystemPolicyDocumentsFolder', 'kTCCServiceSystemPolicyDownloadsFolder', 'kTCCServiceSpeechRecognition',
  'kTCCServiceMediaLibrary',
]);

export const LOGIN_ITEMS_SETTINGS = 'x-apple.systempreferences:com.apple.LoginItems-Settings.extension';
export const PRIVACY_SETTINGS = 'x-apple.systempreferences:com.apple.preference.security?Privacy';

export const needsAttention = (row: { level: Level }): boolean => row.level === 'review' || row.level === 'risk';

export interface LevelBadge {
  tone: 'good' | 'neutral' | 'warn' | 'risk';
  text: string;
}
export const LEVEL_BADGES: Readonly<Record<Level, LevelBadge>> = {
  good: { tone: 'good', text: 'On' },
  info: { tone: 'neutral', text: 'Note' },
  review: { tone: 'warn', text: 'Check' },
  risk: { tone: 'risk', text: 'Risk' },
  unknown: { tone: 'neutral', text: 'Unknown' },
};

// The key of a trace or a threat in the selection.
export const threatKey = (path: string): string => `threat:${path}`;
export const traceKey = (id: string): string => `trace:${id}`;

export function defaultSelection(report: ThreatReport | null, traces: readonly PrivacyTrace[]): Set<string> {
  const out = new Set<string>();
  for (const t of report?.threats ?? []) out.add(threatKey(t.path));
  for (const t of traces) if (t.defaultOn && !t.running) out.add(traceKey(t.id));
  return out;
}

// Owners of traces in order of first appearance, each with its traces.
export interface Owner {
  owner: string;
  traces: PrivacyTrace[];
  bytes: number;
}
export function owners(traces: readonly PrivacyTrace[]): Owner[] {
  const out: Owner[] = [];
  for (const t of traces) {
    let o = out.find((x) => x.owner === t.owner);
    if (!o) out.push((o = { owner: t.owner, traces: [], bytes: 0 }));
    o.traces.push(t);
    o.bytes += t.bytes;
  }
  return out;
}

// The hero chart: the traces grouped by owner under "Privacy"; none when nothing is stored (the placeholder shows).
export function heroTree(traces: readonly PrivacyTrace[]): ChartNode | null {
  if (traces.length === 0) return null;
  return {
    name: 'Privacy',
    children: owners(traces).map((o) => ({
      name: o.owner, children: o.traces.map((t) => ({ name: t.label, value: t.bytes, hint: t.note })),
    })),
  };
}

// The chart's centre once a scan has reported: the matches, or "None".
export function heroCentre(report: ThreatReport | null): { value: string; caption: string } | null {
  if (!report) return null;
  const n = report.threats.length;
  return n > 0 ? { value: String(n), caption: 'known malware' } : { value: 'None', caption: 'known malware found' };
}

export const sensitiveGrants = (privacy: Permissions | null): number =>
  (privacy?.permissions ?? []).filter((p) => p.sensitive).reduce((n, p) => n + p.grants.length, 0);

export interface Counts {
  threats: number;
  traceBytes: number;
  traceItems: number;
  sensitive: number;
  permissionsUnreadable: boolean;
  weakChecks: number;
  /** Rows whose state could not be read, and all rows: no summary over them says they are on. */
  unknownChecks: number;
  allChecks: number;
  oddItems: number;
}
export function counts(s: {
  threats: ThreatReport | null; traces: readonly PrivacyTrace[]; privacy: Permissions | null;
  checks: readonly { level: Level }[]; startup: { items: readonly StartupItem[] } | null;
}): Counts {
  return {
    threats: s.threats?.threats.length ?? 0,
    traceBytes: s.traces.reduce((n, t) => n + t.bytes, 0),
    traceItems: s.traces.length,
    sensitive: sensitiveGrants(s.privacy),
    permissionsUnreadable: s.privacy !== null && !s.privacy.readable,
    weakChecks: s.checks.filter(needsAttention).length,
    unknownChecks: s.checks.filter((r) => r.level === 'unknown').length,
    allChecks: s.checks.length,
    oddItems: (s.startup?.items ?? []).filter(needsAttention).length,
  };
}

// The results' line for the system protections: what to check first, then what could not be read.
export function checksValue(c: Pick<Counts, 'weakChecks' | 'unknownChecks' | 'allChecks'>): string {
  if (c.weakChecks > 0) return `${formatCountNoun(c.weakChecks, 'setting')} to check`;
  if (c.allChecks === 0 || c.unknownChecks === c.allChecks) return 'Could not be checked';
  if (c.unknownChecks > 0) return `${formatCountNoun(c.unknownChecks, 'setting')} could not be checked`;
  return 'All on';
}

// The done screen's title: protected only once nothing found is left.
export const doneTitle = (standing: number): string =>
  standing > 0 ? `${formatCountNoun(standing, 'known threat')} still here` : 'This computer is protected';

export type ResultsAction = 'Remove' | 'Protect' | 'Review' | 'Done';
export function resultsAction(c: Counts, pickedThreats: number, pickedTraces: number): ResultsAction {
  if (pickedThreats > 0) return 'Remove';
  if (pickedTraces > 0) return 'Protect';
  if (c.traceItems > 0 || c.weakChecks > 0 || c.oddItems > 0) return 'Review';
  return 'Done';
}

// The picked threats and the picked traces that are not running now.
export function picked(selected: ReadonlySet<string>, report: ThreatReport | null, traces: readonly PrivacyTrace[]) {
  return {
    threats: (report?.threats ?? []).filter((t) => selected.has(threatKey(t.path))),
    traces: traces.filter((t) => selected.has(traceKey(t.id)) && !t.running),
  };
}

export interface Outcome {
  threatsRemoved: number;
  tracesCleared: number;
  bytes: number;
  failures: string[];
  txs: Transaction[];
}

// What two runs did: a threat counts when its path was held or removed; a trace when all its parts were.
export function outcomeOf(threatPaths: readonly string[], traces: readonly PrivacyTrace[], txs: readonly Transaction[]): Outcome {
  const done = new Set<string>();
  const failures: string[] = [];
  for (const tx of txs)
    for (const item of tx.items) {
      if (item.outcome === 'removed' || item.outcome === 'held') done.add(item.path);
      else if (item.outcome === 'failed') failures.push(item.error ?? 'It could not be removed.');
    }
  return {
    threatsRemoved: threatPaths.filter((p) => done.has(p)).length,
    tracesCleared: traces.filter((t) => t.parts.every((p) => done.has(p.path))).length,
    bytes: txs.reduce((n, tx) => n + tx.bytesRemoved, 0),
    failures,
    txs: [...txs],
  };
}

export const doneItems = (txs: readonly Transaction[]): Set<string> =>
  new Set(txs.flatMap((tx) => tx.items.filter((i) => i.outcome === 'removed' || i.outcome === 'held').map((i) => i.path)));

// Launch items: removable when a login item that still starts, or a user agent with a plist; else "Settings". A
// login item switched off is removed already: removing it again would change nothing.
export const removable = (item: StartupItem): boolean =>
  (item.kind === 'loginItem' && item.enabled) || (item.kind === 'agent' && item.scope === 'user' && item.plist !== null);

const lastPart = (path: string | null): string => (path ?? '').split('/').pop() ?? '';

// What switching off a launch item costs, where the desktop relies on it; null for the rest.
export function removalCost(item: Pick<StartupItem, 'plist' | 'program'>): string | null {
  if (lastPart(item.plist) === 'at-spi-dbus-bus.desktop' || lastPart(item.program) === 'at-spi-bus-launcher')
    return 'Screen readers, magnifiers and other assistive tools stop working while it is off.';
  return null;
}

// The label of the activity record a switched-off login item leaves.
export const switchedOffLabel = (name: string): string => `Switched off ${name} at login`;

// The command that puts a checkup row right, to copy into a terminal: the row's address when it is no settings link.
export function fixCommand(row: Pick<CheckupRow, 'settingsUrl'>): string | null {
  const address = row.settingsUrl;
  return address && !/^[a-z][a-z0-9+.-]*:/i.test(address) ? address : null;
}

// The application whose bundle holds the program: the shortest prefix of its path that ends in ".app".
export function bundleOf(program: string | null): string | null {
  if (!program) return null;
  const at = program.indexOf('.app');
  for (let i = at; i >= 0; i = program.indexOf('.app', i + 1)) {
    const end = i + 4;
    if (end === program.length || program[end] === '/') return program.slice(0, end);
  }
  return null;
}

export const attentionFirst = <T extends { level: Level }>(rows: readonly T[]): T[] => [
  ...rows.filter(needsAttention), ...rows.filter((r) => !needsAttention(r)),
];

// The app name of a grant: the last path component without ".app", or the client id.
export function grantName(grant: { client: string; path: string | null }): string {
  if (!grant.path) return grant.client;
  const last = grant.path.split('/').filter((p) => p !== '').pop() ?? grant.client;
  return last.endsWith('.app') ? last.slice(0, -4) : last;
}

export const canReset = (service: string, grant: { byPath: boolean }): boolean =>
  RESETTABLE_SERVICES.has(service) && !grant.byPath;

export function launchLine(item: StartupItem): string {
  const who = item.developer ?? item.signature?.signer ?? null;
  return who ? `${who} · ${item.summary}` : item.summary;
}

export function doneBlurb(outcome: Outcome, lastChecked: string | null): string {
  const parts: string[] = [];
  if (outcome.threatsRemoved > 0) parts.push(`${formatCountNoun(outcome.threatsRemoved, 'threat')} removed`);
  if (outcome.tracesCleared > 0)
    parts.push(`${formatCountNoun(outcome.tracesCleared, 'privacy trace')} cleared · ${formatBytes(outcome.bytes)}`);
  let text = parts.length > 0 ? `${parts.join('. ')}.` : '';
  if (lastChecked) text += `${text ? ' ' : ''}Last checked ${lastChecked.toLowerCase()}.`;
  return text;
}

