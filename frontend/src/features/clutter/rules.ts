// My Clutter's decisions: ages and badges, what a removal sends, what is ticked for the user, the worth figure and
// what is left after a removal. Plain functions over plain data.
import type { DupeGroup, NodeRow, SimilarGroup } from '../../ipc';

export const LARGE_BYTES = 50_000_000;
export const SPENT_SECONDS = 604_800;
export const OLD_DAYS = 365;
export const AGE_CHOICES = [0, 30, 90, 180, 365, 730] as const;
export type AgeDays = (typeof AGE_CHOICES)[number];
const DAY = 86_400;

export type Row = Pick<NodeRow, 'id' | 'name' | 'path' | 'alloc' | 'mtime' | 'dirs' | 'hasChildren'>;
export type LastUsed = Readonly<Record<string, number | null>>;
// The identity each tree row's object had when the rows were read, by path: the tree keeps no inode.
export type Identities = Readonly<Record<string, string>>;

// Installers of macOS and the packages Linux installs from, as Cleanup counts them.
export const isInstaller = (name: string): boolean => /\.(dmg|pkg|mpkg|iso|xip|deb|rpm)$/i.test(name);

export interface Touch {
  at: number;
  kind: 'opened' | 'changed';
}

// The later of the last opening and the change time when the opening is known, else the change time.
export function lastTouch(row: Pick<Row, 'path' | 'mtime'>, lastUsed: LastUsed): Touch {
  const opened = lastUsed[row.path];
  if (typeof opened === 'number') return { at: Math.max(opened, row.mtime), kind: 'opened' };
  return { at: row.mtime, kind: 'changed' };
}

export const untouchedFor = (touch: Touch, days: number, now: number): boolean =>
  touch.at > 0 && now - touch.at > days * DAY;

// "2 years", "a year", "6 months" or "{n} days": how an age reads inside a sentence.
export function ageText(days: number): string {
  if (days === 730) return '2 years';
  if (days === 365) return 'a year';
  if (days === 180) return '6 months';
  return `${days} days`;
}

// The filter buttons: "Any time", "{n} days", "1 year", "2 years".
export function filterLabel(days: AgeDays): string {
  if (days === 0) return 'Any time';
  if (days === 365) return '1 year';
  if (days === 730) return '2 years';
  return `${days} days`;
}

export function ageBadge(touch: Touch, now: number): string | null {
  const days = [730, 365, 180].find((d) => untouchedFor(touch, d, now));
  if (days === undefined) return null;
  return touch.kind === 'opened' ? `Not opened in ${ageText(days)}` : `Unchanged for ${ageText(days)}`;
}

export const shownRows = <R extends Row>(rows: readonly R[], ageDays: number, lastUsed: LastUsed, now: number): R[] =>
  ageDays === 0 ? [...rows] : rows.filter((r) => untouchedFor(lastTouch(r, lastUsed), ageDays, now));

export interface ClutterItem {
  path: string;
  bytes: number;
  category: 'Large files' | 'Duplicates' | 'Similar images' | 'Downloads';
  identity?: string;
}

export interface Findings {
  large: readonly Row[];
  downloads: readonly Row[];
  dupes: readonly DupeGroup[];
  similar: readonly SimilarGroup[];
  identities?: Identities;
}

// The identities of the rows asked, from the protection check's verdicts (one per path, in order).
export function identitiesOf(paths: readonly string[], verdicts: readonly { identity?: string }[]): Identities {
  const out: Record<string, string> = {};
  paths.forEach((p, i) => {
    const identity = verdicts[i]?.identity;
    if (identity !== undefined) out[p] = identity;
  });
  return out;
}

// By path, later kinds replacing earlier ones: a large file that is also a copy is sent as a copy, with the
// copy's identity. An item without one goes without.
export function clutterItems(f: Findings): Map<string, ClutterItem> {
  const items = new Map<string, ClutterItem>();
  const put = (item: ClutterItem, identity: string | undefined) =>
    items.set(item.path, identity === undefined ? item : { ...item, identity });
  const ofRow = (path: string) => f.identities?.[path];
  for (const r of f.large) put({ path: r.path, bytes: r.alloc, category: 'Large files' }, ofRow(r.path));
  for (const g of f.dupes) for (const d of g.files) put({ path: d.path, bytes: d.reclaimable, category: 'Duplicates' }, d.identity);
  for (const g of f.similar) for (const s of g.files) put({ path: s.path, bytes: s.bytes, category: 'Similar images' }, s.identity);
  for (const r of f.downloads) put({ path: r.path, bytes: r.alloc, category: 'Downloads' }, ofRow(r.path));
  return items;
}

export function pickedItems(f: Findings, selected: ReadonlySet<string>): ClutterItem[] {
  return [...clutterItems(f).values()].filter((i) => selected.has(i.path));
}

export const bytesOf = (items: readonly { bytes: number }[]): number => items.reduce((t, i) => t + i.bytes, 0);

// The copy a duplicate group keeps: the newest, the first such in list order.
export function dupeKeeper(group: DupeGroup): string | null {
  let keep: DupeGroup['files'][number] | null = null;
  for (const f of group.files) if (!keep || f.mtime > keep.mtime) keep = f;
  return keep?.path ?? null;
}

// The pictures a similar group keeps: its best ones, or its first when none is marked.
export function similarKept(group: SimilarGroup): string[] {
  const best = group.files.filter((f) => f.best).map((f) => f.path);
  return best.length > 0 ? best : group.files.slice(0, 1).map((f) => f.path);
}

// What is ticked for the user: extra copies that free something, lookalikes that are not kept, and installers
// older than a week. Whatever one rule keeps, no other rule ticks, so every group keeps at least one member.
export function defaultPicks(f: Findings, now: number): Set<string> {
  const kept = new Set<string>();
  for (const g of f.dupes) {
    const keep = dupeKeeper(g);
    if (keep) kept.add(keep);
  }
  for (const g of f.similar) for (const p of similarKept(g)) kept.add(p);
  const picks = new Set<string>();
  const pick = (path: string) => {
    if (!kept.has(path)) picks.add(path);
  };
  for (const g of f.dupes) for (const d of g.files) if (d.reclaimable > 0) pick(d.path);
  for (const g of f.similar) for (const s of g.files) if (!s.best) pick(s.path);
  for (const r of f.downloads) if (isInstaller(r.name) && now - r.mtime > SPENT_SECONDS) pick(r.path);
  return picks;
}

// Copies and lookalikes to free, plus large files untouched for over a year and installers in Downloads.
export function clutterWorth(f: Findings & { lastUsed: LastUsed }, now: number): number {
  const dupes = f.dupes.reduce((t, g) => t + g.reclaimable, 0);
  const similar = f.similar.reduce((t, g) => t + g.spare, 0);
  const old = f.large.filter((r) => untouchedFor(lastTouch(r, f.lastUsed), OLD_DAYS, now)).reduce((t, r) => t + r.alloc, 0);
  const installers = f.downloads.filter((r) => isInstaller(r.name)).reduce((t, r) => t + r.alloc, 0);
  return dupes + similar + old + installers;
}

// What the picked items are, for the results' headline: "extra copies, lookalikes and old installers", with
// ", keeping the best of each" when copies or lookalikes are among them.
export function tickedKinds(f: Findings, selected: ReadonlySet<string>): string {
  const picked = pickedItems(f, selected);
  const has = (test: (i: ClutterItem) => boolean) => picked.some(test);
  const installer = new Set(f.downloads.filter((r) => isInstaller(r.name)).map((r) => r.path));
  const kinds = [
    has((i) => i.category === 'Duplicates') && 'extra copies',
    has((i) => i.category === 'Similar images') && 'lookalikes',
    has((i) => i.category === 'Downloads' && installer.has(i.path)) && 'old installers',
    has((i) => i.category === 'Downloads' && !installer.has(i.path)) && 'downloads',
    has((i) => i.category === 'Large files') && 'large files',
  ].filter((k): k is string => !!k);
  const list = kinds.length < 2 ? kinds.join('') : `${kinds.slice(0, -1).join(', ')} and ${kinds[kinds.length - 1]}`;
  const keeping = has((i) => i.category === 'Duplicates' || i.category === 'Similar images');
  return keeping ? `${list}, keeping the best of each` : list;
}

const groupReclaimable = (files: readonly { reclaimable: number }[]): number => {
  const values = files.map((f) => f.reclaimable).sort((a, b) => b - a);
  return values.slice(1).reduce((t, v) => t + v, 0);
};

// The findings without the paths a removal took; groups left with one file or none are dropped.
export function withoutDone(f: Findings, done: ReadonlySet<string>):
  { large: Row[]; downloads: Row[]; dupes: DupeGroup[]; similar: SimilarGroup[] } {
  return {
    large: f.large.filter((r) => !done.has(r.path)),
    downloads: f.downloads.filter((r) => !done.has(r.path)),
    dupes: f.dupes
      .map((g) => ({ ...g, files: g.files.filter((d) => !done.has(d.path)) }))
      .filter((g) => g.files.length > 1)
      .map((g) => ({ ...g, reclaimable: groupReclaimable(g.files) })),
    similar: f.similar
      .map((g) => ({ ...g, files: g.files.filter((s) => !done.has(s.path)) }))
      .filter((g) => g.files.length > 1)
      .map((g) => ({ ...g, spare: g.files.filter((s) => !s.best).reduce((t, s) => t + s.bytes, 0) })),
  };
}

// The steps of the scanning screen from the stage and the two searches' progress.
export type Stage = 'reading' | 'measuring' | 'hashing' | 'done';
const ORDER: Stage[] = ['reading', 'measuring', 'hashing', 'done'];
export function stepState(at: Stage, current: Stage): 'waiting' | 'active' | 'done' {
  const a = ORDER.indexOf(at), c = ORDER.indexOf(current);
  return a < c ? 'done' : a === c ? 'active' : 'waiting';
}
export function similarStepState(progress: { done: number; total: number } | null): 'waiting' | 'active' | 'done' {
  if (!progress) return 'waiting';
  return progress.total > 0 && progress.done >= progress.total ? 'done' : 'active';
}

const folderWords = (label: string): string => (label.toLowerCase() === 'home folder' ? 'your home folder' : label);

// "Sorting your home folder" or "Sorting {label}".
export const sortingEyebrow = (label: string): string => `Sorting ${folderWords(label)}`;

// The results' eyebrow: "Sorted your home folder" or "Sorted {label}".
export const sortedEyebrow = (label: string): string => `Sorted ${folderWords(label)}`;
