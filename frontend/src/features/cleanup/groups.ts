// The Cleanup screen's decisions: display groups and shelves from a quick-scan report, the default selection,
// the step lists, the report after a clean, the disposition shown for a group. No React, no client.
import type { DevTool, JunkGroup, PlanItem, QuickScanMessage, QuickScanResult, Safety, TxItem } from '../../ipc';
import { formatBytes, formatCountNoun } from '../../format';
import type { DispositionWord, Step } from '../../ui/review/kit';
import { planItem } from '../staging/plan_item';

export type ShelfId = 'system' | 'apps' | 'developer' | 'devices' | 'mail' | 'trash';

export const SHELVES: readonly { id: ShelfId; label: string; icon: string }[] = [
  { id: 'system', label: 'System Junk', icon: 'database' },
  { id: 'apps', label: 'App Junk', icon: 'layers' },
  { id: 'developer', label: 'Developer', icon: 'terminal' },
  { id: 'devices', label: 'Devices and Installers', icon: 'phone' },
  { id: 'mail', label: 'Mail Attachments', icon: 'mail' },
  { id: 'trash', label: 'Trash Bins', icon: 'trash' },
];

// Mail's shelf stands only where Mail left attachments: a system without Mail has nothing to put on it.
export const shownShelves = (groups: readonly { shelf: ShelfId }[]): typeof SHELVES =>
  SHELVES.filter((s) => s.id !== 'mail' || groups.some((g) => g.shelf === 'mail'));

export interface DisplayItem {
  path: string;
  name: string;
  bytes: number;
  safety: Safety;
  /** A sentence whose backquoted parts are shown as code. */
  why: string | null;
  /** The object the scan listed, sent with a clean of it. */
  identity?: string;
}

export interface DisplayGroup {
  key: string;
  shelf: ShelfId;
  label: string;
  note: string;
  icon: string;
  bytes: number;
  items: DisplayItem[];
}

const GROUP_ICONS: Readonly<Record<string, string>> = {
  caches: 'database', logs: 'file', derivedData: 'hammer', simulators: 'phone', packageCaches: 'package',
  buildArtifacts: 'layers', mailAttachments: 'mail', appCaches: 'layers', deviceBackups: 'phone', installers: 'download',
  trash: 'trash', downloads: 'download', largeMedia: 'film', nodeModules: 'package',
};

const TOOL_ICONS: Readonly<Record<string, string>> = {
  xcode: 'hammer', simulators: 'phone', docker: 'package', ai: 'sparkles', vscode: 'terminal', cursor: 'terminal',
  jetbrains: 'terminal', android: 'phone', playwright: 'browser', python: 'terminal',
};

export function shelfOf(kind: string): ShelfId {
  if (kind === 'mailAttachments') return 'mail';
  if (kind === 'trash') return 'trash';
  if (kind === 'appCaches') return 'apps';
  if (kind === 'deviceBackups' || kind === 'installers') return 'devices';
  return 'system';
}

export const groupIcon = (kind: string): string => GROUP_ICONS[kind] ?? 'package';
export const toolIcon = (id: string): string => TOOL_ICONS[id] ?? 'package';

const sumBytes = (items: readonly { bytes: number }[]): number => items.reduce((s, i) => s + i.bytes, 0);
const bytesOf = (items: readonly { bytes: number; safety: Safety }[], safety: Safety): number =>
  sumBytes(items.filter((i) => i.safety === safety));

/** "{safe} rebuilds on its own, {review} is yours to decide, {protected} is left alone." — parts with bytes only. */
export function toolNote(tool: DevTool): string {
  const parts: string[] = [];
  if (tool.safeBytes > 0) parts.push(`${formatBytes(tool.safeBytes)} rebuilds on its own`);
  const review = bytesOf(tool.items, 'review');
  if (review > 0) parts.push(`${formatBytes(review)} is yours to decide`);
  const kept = bytesOf(tool.items, 'protected');
  if (kept > 0) parts.push(`${formatBytes(kept)} is left alone`);
  if (parts.length === 0) return '';
  const text = `${parts.join(', ')}.`;
  return text.charAt(0).toUpperCase() + text.slice(1);
}

function junkDisplay(group: JunkGroup): DisplayGroup {
  return {
    key: group.kind, shelf: shelfOf(group.kind), label: group.label, note: group.note, icon: groupIcon(group.kind),
    bytes: group.bytes,
    items: group.items.map((i) => ({
      path: i.path, name: i.name, bytes: i.bytes,
      safety: i.safety ?? (i.warn ? 'review' : 'safe'),
      why: i.why ?? i.warn ?? null,
      identity: i.identity,
    })),
  };
}

function toolDisplay(tool: DevTool): DisplayGroup {
  return {
    key: `dev:${tool.id}`, shelf: 'developer', label: tool.name, note: toolNote(tool), icon: toolIcon(tool.id),
    bytes: tool.bytes,
    items: tool.items.map((i) => {
      const same = i.name === i.what;
      return {
        path: i.path, name: same ? i.what : i.name, bytes: i.bytes, safety: i.safety, why: same ? i.why : `${i.what}. ${i.why}`,
        identity: i.identity,
      };
    }),
  };
}

export function buildGroups(report: QuickScanResult): DisplayGroup[] {
  return [...report.groups.map(junkDisplay), ...report.dev.map(toolDisplay)];
}

export const selectable = (item: DisplayItem): boolean => item.safety !== 'protected';

export const defaultSelection = (groups: readonly DisplayGroup[]): string[] =>
  groups.flatMap((g) => g.items.filter((i) => i.safety === 'safe').map((i) => i.path));

export function selectedBytes(groups: readonly DisplayGroup[], selected: ReadonlySet<string>): number {
  let total = 0;
  for (const g of groups) for (const i of g.items) if (selected.has(i.path)) total += i.bytes;
  return total;
}

export function selectedCount(groups: readonly DisplayGroup[], selected: ReadonlySet<string>): number {
  let n = 0;
  for (const g of groups) for (const i of g.items) if (selected.has(i.path)) n += 1;
  return n;
}

/** What the review can pick from: every item that is not left alone, whatever its safety. The report's bytes count
 * only the safe ones, so a selection of items to review would otherwise read larger than its whole. */
export const selectableBytes = (groups: readonly DisplayGroup[]): number =>
  groups.reduce((s, g) => s + sumBytes(g.items.filter(selectable)), 0);

/** A group's figure: what it can clean, or, when all of it is left alone, what it holds there (never a bare 0 B). */
export const groupBytes = (group: DisplayGroup): number =>
  group.items.some(selectable) ? group.bytes : sumBytes(group.items);

/** A shelf's line on the results screen: its value, and "+ {bytes} to review" when it has review items. */
export function shelfSummary(groups: readonly DisplayGroup[], shelf: ShelfId): { value: string; toReview: string | null } {
  const items = groups.filter((g) => g.shelf === shelf).flatMap((g) => g.items);
  const safe = bytesOf(items, 'safe');
  const review = bytesOf(items, 'review');
  const value = safe > 0 ? formatBytes(safe) : review > 0 ? '—' : 'Clear';
  return { value, toReview: review > 0 ? `+ ${formatBytes(review)} to review` : null };
}

/** What a clean sends, group by group: the selected items that are not protected, with each one's group key. */
export function cleanRequest(groups: readonly DisplayGroup[], selected: ReadonlySet<string>): { items: PlanItem[]; keys: string[] } {
  const items: PlanItem[] = [];
  const keys: string[] = [];
  for (const g of groups)
    for (const i of g.items)
      if (selected.has(i.path) && selectable(i)) {
        items.push(planItem(i, g.label));
        keys.push(g.key);
      }
  return { items, keys };
}

export const planRequest = (groups: readonly DisplayGroup[]): PlanItem[] =>
  groups.flatMap((g) => g.items.map((i) => planItem(i, g.label)));

export const cleanedPaths = (items: readonly TxItem[]): Set<string> =>
  new Set(items.filter((i) => i.outcome === 'removed' || i.outcome === 'held').map((i) => i.path));

/** The report without what a clean took away, its totals made again as the scan makes them: a group's bytes are
 * its items' but those left alone, the report's the safe items' and the tools' safe bytes, so the headline, the
 * shelves and the selection stay one figure. */
export function adjustReport(report: QuickScanResult, cleaned: ReadonlySet<string>): QuickScanResult {
  const groups = report.groups
    .map((g) => {
      const items = g.items.filter((i) => !cleaned.has(i.path));
      return { ...g, items, count: items.length, bytes: sumBytes(items.filter((i) => i.safety !== 'protected')) };
    })
    .filter((g) => g.items.length > 0);
  const dev = report.dev
    .map((t) => {
      const items = t.items.filter((i) => !cleaned.has(i.path));
      return { ...t, items, bytes: sumBytes(items), safeBytes: bytesOf(items, 'safe') };
    })
    .filter((t) => t.items.length > 0);
  const safe = groups.reduce((s, g) => s + sumBytes(g.items.filter((i) => (i.safety ?? (i.warn ? 'review' : 'safe')) === 'safe')), 0);
  return { ...report, groups, dev, bytes: safe + dev.reduce((s, t) => s + t.safeBytes, 0) };
}

/** The done screen's way back to the review: the safe junk still found, else the items only you can decide on. */
export function leftLabel(report: QuickScanResult | null, groups: readonly DisplayGroup[]): string | null {
  if (!report) return null;
  if (report.bytes > 0) return `Review ${formatBytes(report.bytes)} left`;
  return groups.some((g) => g.items.some(selectable)) ? 'Review what is left' : null;
}

export const SCAN_STEPS: readonly { key: string; label: string; icon: string }[] = [
  { key: 'caches', label: 'User cache files', icon: 'database' },
  { key: 'logs', label: 'Log files', icon: 'file' },
  { key: 'mail', label: 'Mail attachments', icon: 'mail' },
  { key: 'trash', label: 'Trash', icon: 'trash' },
  { key: 'dev', label: 'Developer tools', icon: 'terminal' },
];

/** The five scanning steps: the one named by the progress label is active (the last, named after it, otherwise). */
export function scanSteps(progress: QuickScanMessage | null): Step[] {
  let current = 0;
  let devLabel: string | null = null;
  if (progress) {
    const at = SCAN_STEPS.findIndex((s) => s.label === progress.label);
    if (at >= 0) current = at;
    else {
      current = SCAN_STEPS.length - 1;
      devLabel = progress.label;
    }
  }
  return SCAN_STEPS.map((s, i) => ({
    key: s.key, icon: s.icon,
    label: i === SCAN_STEPS.length - 1 && devLabel ? `${s.label} · ${devLabel}` : s.label,
    state: i < current ? 'done' : i === current ? 'active' : 'waiting',
  }));
}

/** One step per group with selected items; done once its cleaned bytes reach its selected bytes. */
export function cleanSteps(groups: readonly DisplayGroup[], selected: ReadonlySet<string>,
  cleanedByGroup: Readonly<Record<string, number>>): Step[] {
  const steps: Step[] = [];
  for (const g of groups) {
    const picked = g.items.filter((i) => selected.has(i.path) && selectable(i));
    if (picked.length === 0) continue;
    const want = sumBytes(picked);
    const got = cleanedByGroup[g.key] ?? 0;
    steps.push({ key: g.key, label: g.label, icon: g.icon, value: formatBytes(want), state: got >= want ? 'done' : got > 0 ? 'active' : 'waiting' });
  }
  const first = steps.findIndex((s) => s.state !== 'done');
  if (first >= 0) steps[first] = { ...steps[first], state: 'active' };
  return steps;
}

export type GroupDisposition = DispositionWord | 'mixed' | null;

/** The planned dispositions of a group's items that are not protected: one word, "mixed", or none. */
export function groupDisposition(group: DisplayGroup, plan: Readonly<Record<string, DispositionWord>>): GroupDisposition {
  const words = new Set<DispositionWord>();
  for (const i of group.items) if (selectable(i) && plan[i.path]) words.add(plan[i.path]);
  if (words.size === 0) return null;
  if (words.size > 1) return 'mixed';
  return [...words][0];
}

/** The note line under the reviewed group's title. */
export function headerNote(group: DisplayGroup, disposition: GroupDisposition, recoveryDays: number): string {
  const days = formatCountNoun(recoveryDays, 'day');
  if (group.shelf === 'developer') {
    return group.items.some(selectable)
      ? `${group.note} What rebuilds itself is removed for good; the rest is held in Recovery for ${days}.`
      : `${group.note} Quindle shows it so the space is explained.`;
  }
  if (disposition === 'hold') return `Held in Recovery for ${days}, so Undo can put it back.`;
  if (disposition === 'remove') return group.key === 'trash' ? 'Emptying the Trash is permanent.' : `${group.note} Removed for good.`;
  return group.note;
}

/** A sentence split at backquotes: the odd parts are code. */
export function whyParts(why: string): { text: string; code: boolean }[] {
  return why.split('`').map((text, i) => ({ text, code: i % 2 === 1 })).filter((p) => p.text !== '');
}
