// Decisions of Cloud Cleanup: what is picked at first, short names, and the release's outcome.
import type { CloudFolder, EvictRow } from '../../ipc/types';

export const MONTH_SECONDS = 2_592_000;

export const shortName = (name: string): string => {
  const at = name.indexOf(' —');
  return at < 0 ? name : name.slice(0, at);
};

// Files of providers that can release copies, untouched for more than 30 days.
export function preselected(providers: readonly CloudFolder[], now: number): string[] {
  return providers.filter((p) => p.evictable).flatMap((p) => p.largest.filter((f) => f.modified < now - MONTH_SECONDS).map((f) => f.path));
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

export const relativeTo = (root: string, path: string): string =>
  path.startsWith(`${root}/`) ? path.slice(root.length + 1) : path;

export const PROVIDER_ICON: Readonly<Record<CloudFolder['id'], string>> = {
  icloud: 'cloud', googledrive: 'search', dropbox: 'package', onedrive: 'cloud', box: 'package', other: 'folder',
};
