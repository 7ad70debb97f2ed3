// The Applications screen's decisions: which apps a filter shows, how a footprint is grouped and described,
// the texts of the results, and which links may be opened. No React, no client.
import type { AppFootprint, AppRecord, AppUpdate, Leftover, OrphanApp, PlanItem, Transaction, TxItem } from '../../ipc/types';
import { formatBytes, formatCountNoun, homeRelative } from '../../format';
import { planItem } from '../staging/plan_item';

export type AppFilter = 'all' | 'unused' | 'large' | 'store' | 'other';
export type AppSection = 'uninstaller' | 'updater' | 'leftovers';

export const UNUSED_AFTER_S = 7_776_000;
export const LARGE_BYTES = 500_000_000;

export const FILTERS: readonly { id: AppFilter; label: string }[] = [
  { id: 'all', label: 'All apps' }, { id: 'unused', label: 'Unused' }, { id: 'large', label: 'Large' },
  { id: 'store', label: 'App Store' }, { id: 'other', label: 'Other sources' },
];

// A store's app installed by Flatpak (its folder in a Flatpak installation) rather than by the Mac App Store.
export const isFlatpak = (app: Pick<AppRecord, 'path'>): boolean => app.path.includes('/flatpak/app/');

// What the store the user's apps came from is called here: Flatpak when every one of them is a Flatpak app.
export function storeName(apps: readonly Pick<AppRecord, 'source' | 'system' | 'path'>[]): string {
  const store = apps.filter((a) => !a.system && a.source === 'appStore');
  return store.length > 0 && store.every(isFlatpak) ? 'Flatpak' : 'App Store';
}

// The store's filter and "Other sources" split the list only when one of the listed apps came from a store.
export function shownFilters(apps: readonly Pick<AppRecord, 'source' | 'system' | 'path'>[]): readonly { id: AppFilter; label: string }[] {
  if (!apps.some((app) => !app.system && app.source === 'appStore')) return FILTERS.filter((f) => f.id !== 'store' && f.id !== 'other');
  const store = storeName(apps);
  return FILTERS.map((f) => (f.id === 'store' ? { ...f, label: store } : f));
}

// The apps that came with the system: the uninstaller does not list them.
export const systemAppCount = (apps: readonly Pick<AppRecord, 'system'>[]): number => apps.filter((a) => a.system).length;

export function systemAppsNote(count: number, command: string): string {
  const one = count === 1;
  return `${formatCountNoun(count, 'app')} that came with the system ${one ? 'is' : 'are'} not listed here: ` +
    `${one ? 'it is' : 'they are'} part of its base system. The package manager removes ${one ? 'it' : 'them'}, ` +
    `with ${command} and the package's name.`;
}

export const isUnused = (app: Pick<AppRecord, 'lastUsed'>, nowS: number): boolean =>
  app.lastUsed !== null && app.lastUsed < nowS - UNUSED_AFTER_S;

export function shownApps(apps: readonly AppRecord[], filter: AppFilter, query: string, nowS: number): AppRecord[] {
  const q = query.trim().toLowerCase();
  return apps
    .filter((app) => !app.system)
    .filter((app) => {
      switch (filter) {
        case 'unused': return isUnused(app, nowS);
        case 'large': return app.bundleBytes >= LARGE_BYTES;
        case 'store': return app.source === 'appStore';
        case 'other': return app.source !== 'appStore';
        default: return true;
      }
    })
    .filter((app) => !q || app.name.toLowerCase().includes(q) || app.bundleId.toLowerCase().includes(q))
    .sort((a, b) => b.bundleBytes - a.bundleBytes);
}

export type KindId = 'app' | 'support' | 'containers' | 'cache' | 'logs' | 'prefs' | 'background';
export const KINDS: readonly { id: KindId; label: string; colour: string }[] = [
  { id: 'app', label: 'App', colour: '#ffffff' },
  { id: 'support', label: 'Support files', colour: '#ffd28a' },
  { id: 'containers', label: 'Containers', colour: '#ffb3d9' },
  { id: 'cache', label: 'Caches', colour: '#8fe3ff' },
  { id: 'logs', label: 'Logs', colour: '#b9f5c9' },
  { id: 'prefs', label: 'Preferences', colour: '#d4c2ff' },
  { id: 'background', label: 'Background items', colour: '#ff9f9f' },
];

export function kindOf(location: string): KindId {
  switch (location) {
    case 'Applications': return 'app';
    case 'Application Support': return 'support';
    case 'Containers': case 'Group Containers': return 'containers';
    case 'Logs': return 'logs';
    case 'Preferences': return 'prefs';
    case 'LaunchAgents': case 'LaunchDaemons': case 'PrivilegedHelperTools': return 'background';
    default: return 'cache';
  }
}

// The bytes of each kind that has any: the app's own bundle, then each leftover kind.
export function kindBytes(fp: Pick<AppFootprint, 'bundleBytes' | 'leftovers'>): { id: KindId; bytes: number }[] {
  const sums = new Map<KindId, number>([['app', fp.bundleBytes]]);
  for (const l of fp.leftovers) sums.set(kindOf(l.location), (sums.get(kindOf(l.location)) ?? 0) + l.bytes);
  return KINDS.map((k) => ({ id: k.id, bytes: sums.get(k.id) ?? 0 })).filter((k) => k.bytes > 0);
}

// A leftover the uninstall leaves unless ticked: one for an administrator, or one the advice does not remove.
export const asksToTick = (l: Leftover): boolean => l.needsAdmin || l.assessment.action !== 'remove';

export function footprintLine(fp: AppFootprint, picked: ReadonlySet<string>): string {
  const left = fp.leftovers.filter((l) => asksToTick(l) && !picked.has(l.path)).reduce((s, l) => s + l.bytes, 0);
  return `${formatBytes(fp.total)} in all. ` + (left > 0
    ? `Uninstalling leaves ${formatBytes(left)} that may hold your data, unless you tick it below.`
    : 'Uninstalling takes all of it.');
}

export type Disposition = TxItem['disposition'];
export function plannedStatus(disposition: Disposition | undefined): string {
  switch (disposition) {
    case 'remove': return 'Removed for good with the app';
    case 'hold': return 'Held in Recovery with the app — Undo puts it back';
    case 'skip': return 'Left in place by a safety rule';
    default: return 'Goes with the app';
  }
}

export function leftoverStatus(l: Leftover, ticked: boolean, disposition: Disposition | undefined): string {
  if (l.needsAdmin)
    return ticked ? 'Held in Recovery — asks for your password once'
      : 'In /Library, for every user — tick to include; needs your password';
  if (l.assessment.action !== 'remove' && !ticked) return 'Left for you';
  return plannedStatus(disposition);
}

// A leftover as cleanup_run takes it, with the identity it was listed with (an undefined one is not sent).
export const leftoverItem = (l: Leftover): PlanItem => planItem(l, l.location);

// What cleanup_run receives for one app: its bundle, then each leftover of the user that the advice removes or
// the user ticked. Administrator leftovers never go there. A leftover of `reviewed`, the footprint the user was
// shown, keeps the identity it had there, so whatever was put at its path since is left alone.
export function uninstallItems(app: AppRecord, fp: AppFootprint | null, picked: ReadonlySet<string>,
  reviewed: AppFootprint | null = null): PlanItem[] {
  const shown = new Map((reviewed?.leftovers ?? []).map((l) => [l.path, l.identity]));
  const items: PlanItem[] = [planItem({ path: app.path, bytes: app.bundleBytes, identity: app.identity }, 'Application')];
  for (const l of fp?.leftovers ?? [])
    if (!l.needsAdmin && (l.assessment.action === 'remove' || picked.has(l.path)))
      items.push(leftoverItem(shown.has(l.path) ? { ...l, identity: shown.get(l.path) } : l));
  return items;
}

export const adminItems = (fp: AppFootprint | null, picked: ReadonlySet<string>): PlanItem[] =>
  (fp?.leftovers ?? []).filter((l) => l.needsAdmin && picked.has(l.path))
    .map((l) => ({ path: l.path, bytes: l.bytes, category: l.location }));

export const defaultLeftovers = (orphans: readonly OrphanApp[]): string[] =>
  orphans.flatMap((o) => o.leftovers.filter((l) => l.assessment.action === 'remove').map((l) => l.path));

export const orphanBytes = (orphans: readonly OrphanApp[]): number => orphans.reduce((s, o) => s + o.bytes, 0);

export function firstSection(updates: number, orphans: number): AppSection {
  if (updates > 0) return 'updater';
  if (orphans > 0) return 'leftovers';
  return 'uninstaller';
}

export function updaterValue(failed: boolean, count: number): string {
  if (failed) return 'Could not check';
  return count > 0 ? formatCountNoun(count, 'update') : 'None found';
}

export const leftoversValue = (orphans: readonly OrphanApp[]): string =>
  orphans.length > 0 ? `${formatBytes(orphanBytes(orphans))} from ${formatCountNoun(orphans.length, 'app')}` : 'None';

export function uninstallerValue(apps: readonly AppRecord[], nowS: number): string {
  const own = apps.filter((a) => !a.system);
  const unused = own.filter((a) => isUnused(a, nowS)).length;
  return unused > 0 ? formatCountNoun(unused, 'unused app') : formatCountNoun(own.length, 'app');
}

export function resultsTitle(apps: readonly AppRecord[], orphans: readonly OrphanApp[], updates: readonly AppUpdate[]):
  { title: string; blurb: string } {
  if (updates.length > 0) return { title: formatCountNoun(updates.length, 'update'), blurb: 'available to install.' };
  const left = orphanBytes(orphans);
  if (left > 0) return { title: formatBytes(left), blurb: 'left behind by apps you removed.' };
  const own = apps.filter((a) => !a.system);
  return { title: formatCountNoun(own.length, 'app'),
    blurb: `installed, taking ${formatBytes(own.reduce((s, a) => s + a.bundleBytes, 0))}.` };
}

const gone = (outcome: string): boolean => outcome === 'removed' || outcome === 'held';

/** What one uninstall run did: the app once its bundle went, else the items it did take; its bytes either way. */
export function uninstallTally(appPath: string, tx: Pick<Transaction, 'items' | 'bytesRemoved' | 'bytesHeld'>):
  { apps: number; leftovers: number; bytes: number } {
  const bundle = tx.items.find((i) => i.path === appPath);
  const apps = bundle && gone(bundle.outcome) ? 1 : 0;
  return { apps, leftovers: apps > 0 ? 0 : tx.items.filter((i) => gone(i.outcome)).length, bytes: tx.bytesRemoved + tx.bytesHeld };
}

export function doneEyebrow(apps: number, leftovers: number): string {
  const parts: string[] = [];
  if (apps > 0) parts.push(`${formatCountNoun(apps, 'app')} uninstalled`);
  if (leftovers > 0) parts.push(`${formatCountNoun(leftovers, 'leftover')} cleared`);
  return parts.length > 0 ? parts.join(' · ') : 'Nothing removed';
}

// Flatpak's own updates, and a store's update with a software-centre link (appstream:); any other store update is
// the App Store's.
const fromFlatpak = (u: Pick<AppUpdate, 'source' | 'url'>): boolean =>
  u.source === 'flatpak' || (u.source === 'appStore' && (u.url ?? '').startsWith('appstream:'));

export const sourceBadge = (u: Pick<AppUpdate, 'source' | 'url'>): string =>
  fromFlatpak(u) ? 'Flatpak' : u.source === 'appStore' ? 'App Store' : u.source === 'homebrew' ? 'Homebrew'
    : u.source === 'apt' ? 'apt' : 'Direct';

// The updates whose `notes` are the command that installs them (run in a terminal), never a release-notes link.
export const copiesCommand = (u: Pick<AppUpdate, 'source' | 'notes'>): boolean =>
  u.notes != null && (u.source === 'homebrew' || u.source === 'apt' || u.source === 'flatpak');

// The button of an update Quindle leaves to where it came from.
export const fetchLabel = (u: Pick<AppUpdate, 'source' | 'url'>): string =>
  fromFlatpak(u) ? 'Open software centre' : u.source === 'appStore' ? 'Open App Store' : 'Get update';

// Only these schemes leave the page: the web over TLS, Linux's software centre and the Mac App Store.
const LINK_SCHEMES = ['https:', 'appstream:', 'macappstore:'];
export function linkAllowed(url: string | null | undefined): boolean {
  if (!url) return false;
  try {
    return LINK_SCHEMES.includes(new URL(url).protocol);
  } catch {
    return false;
  }
}

export type InstallState = { state: 'installing' } | { state: 'done'; to: string } | { state: 'failed'; message: string };

// The updates "Update All" installs: installable ones without an install state yet.
export const pendingInstalls = (updates: readonly AppUpdate[], states: ReadonlyMap<string, InstallState>): AppUpdate[] =>
  updates.filter((u) => u.installable && !states.has(u.path));

export const shownPath = (path: string, home: string | null): string => homeRelative(path, home);

// The place a leftover lies in, as it is called on this computer: its folder ("~/.local/share", "~/.var/app",
// "~/Library/Caches"). Its kind comes from its location word (kindOf), never from this text.
export function placeName(path: string, home: string | null): string {
  const cut = path.replace(/\/+$/, '').lastIndexOf('/');
  return shownPath(cut > 0 ? path.slice(0, cut) : '/', home);
}
