// Decisions of Cloud Cleanup: what is picked at first, short names, and the release's outcome.
import { formatBytes, formatCount } from '../../format';
import type { CloudFolder, EvictRow } from '../../ipc/types';
import { FILE_MANAGER } from '../../ui/file_manager';

export const MONTH_SECONDS = 2_592_000;

export const shortName = (name: string): string => {
  const at = name.indexOf(' —');
  return at < 0 ? name : name.slice(0, at);
};

// Files of providers that can release copies, untouched for more than 30 days.
export function preselected(providers: readonly CloudFolder[], now: number): string[] {
  return providers.filter((p) => p.evictable).flatMap((p) => p.largest.filter((f) => isOld(f.modified, now)).map((f) => f.path));
}

const isOld = (modified: number, now: number) => modified < now - MONTH_SECONDS;

/**
 * The results' word on what is ticked. "Changed recently" is said only when no listed file is a month old; old
 * files that stay unticked are either kept by providers Quindle cannot release from, or were unticked by hand.
 */
// "A", "A and B", "A, B and C", each provider once by its short name.
function namesOf(providers: readonly CloudFolder[]): string {
  const names = [...new Set(providers.map((p) => shortName(p.name)))];
  return names.length === 1 ? names[0] : `${names.slice(0, -1).join(', ')} and ${names[names.length - 1]}`;
}

export function selectionNote(providers: readonly CloudFolder[], selected: ReadonlySet<string>, pickedBytes: string,
  now: number): string {
  if (selected.size > 0) return `${pickedBytes} has not changed in a month and can live in the cloud only too.`;
  const keepers = providers.filter((p) => !p.evictable && p.largest.some((f) => isOld(f.modified, now)));
  if (keepers.length > 0)
    return `What has not changed in a month is kept by ${namesOf(keepers)}, which Quindle cannot release, so none of it is ticked.`;
  // Recent or not, nothing of a provider Quindle cannot release could be ticked: its age is not the reason.
  const listed = providers.filter((p) => p.largest.length > 0);
  if (listed.length > 0 && !listed.some((p) => p.evictable)) {
    const keep = new Set(listed.map((p) => shortName(p.name))).size === 1 ? 'keeps' : 'keep';
    return `Quindle cannot release what ${namesOf(listed)} ${keep}, so none of it is ticked.`;
  }
  if (providers.some((p) => p.largest.some((f) => isOld(f.modified, now)))) return 'None of it is ticked.';
  return 'Everything here changed recently, so none of it is ticked.';
}

export interface ReleaseOutcome {
  released: number;
  bytes: number;
  failed: string[];
  releasedPaths: string[];
}

export function outcomeOf(rows: readonly EvictRow[]): ReleaseOutcome {
  const ok = rows.filter((r) => r.ok);
  return {
    released: ok.length,
    bytes: ok.reduce((s, r) => s + r.bytesFreed, 0),
    failed: rows.filter((r) => !r.ok).map((r) => r.message ?? 'It could not be released.'),
    releasedPaths: ok.map((r) => r.path),
  };
}

// What a folder's header says it holds and what can be done with it here.
export function providerText(p: CloudFolder): string {
  if (p.evictable)
    return `On this computer: ${formatBytes(p.localBytes)} in ${formatCount(p.localFiles)} files. In the cloud only: ${formatBytes(p.cloudBytes)} in ` +
      `${formatCount(p.cloudFiles)} files, taking no space here. Remove Local Copy keeps the file in the cloud and in ${FILE_MANAGER}, and frees space ` +
      'on this computer only — none in the cloud. Quindle never deletes from the cloud.';
  // An iCloud folder where no iCloud program runs (one copied from a Mac): nothing syncs it, so no program could.
  if (p.id === 'icloud')
    return `On this computer: ${formatBytes(p.localBytes)} in ${formatCount(p.localFiles)} files. No iCloud program runs on this computer, so ` +
      'nothing here keeps this folder in step with iCloud and none of its files can be left in the cloud only. Quindle never deletes from the cloud.';
  const name = shortName(p.name);
  return `On this computer: ${formatBytes(p.localBytes)}. In the cloud only: ${formatBytes(p.cloudBytes)}. ${name} keeps its files in step ` +
    'through its own program, and only that program can leave a file in the cloud only. Quindle has no way to do it, so choose in ' +
    `${name}'s own settings which folders it keeps on this computer. Deleting from the cloud is never done here; that is for ` +
    `${name} or the provider's website.`;
}

export const relativeTo = (root: string, path: string): string =>
  path.startsWith(`${root}/`) ? path.slice(root.length + 1) : path;

export const PROVIDER_ICON: Readonly<Record<CloudFolder['id'], string>> = {
  icloud: 'cloud', googledrive: 'search', dropbox: 'package', onedrive: 'cloud', box: 'package', other: 'folder',
};
