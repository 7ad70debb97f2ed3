// The My Clutter store: sorts a folder (the home folder by default) into large and old files, exact copies,
// lookalike photos and Downloads, ticks only what is safe to suggest, and removes the picks through the engine.
import type { Client, DupeGroup, DupeReport, ScanTarget, SimilarGroup, SimilarReport, Transaction, TreeSummary } from '../../ipc';
import type { ScanStatus } from '../../window/scan';
import { errorText } from '../../ui/error_text';
import { createFlowStore, type FlowState } from '../../ui/review/flow';
import { runCleanup } from '../staging/callers';
import {
  LARGE_BYTES, defaultPicks, identitiesOf, pickedItems, withoutDone, type AgeDays, type Findings, type Identities,
  type LastUsed, type Row, type Stage,
} from './rules';

export type ClutterPhase = 'intro' | 'scanning' | 'results' | 'review' | 'working' | 'done';
export type ClutterSection = 'large' | 'duplicates' | 'similar' | 'downloads';

export interface Folder {
  path: string | null;
  label: string;
}
export const HOME_FOLDER: Folder = { path: null, label: 'Home folder' };

interface Progress {
  done: number;
  total: number;
}

export interface ClutterState extends FlowState<string, ClutterSection> {
  phase: ClutterPhase;
  folder: Folder;
  stage: Stage;
  readFiles: number;
  dupeProgress: Progress | null;
  similarProgress: Progress | null;
  large: Row[];
  downloads: Row[];
  lastUsed: LastUsed;
  identities: Identities;
  ageDays: AgeDays;
  dupes: { groups: DupeGroup[] } | null;
  similar: { groups: SimilarGroup[]; spare: number; images: number } | null;
  outcome: { tx: Transaction } | null;
  // The findings as they stood before the last removal, so what Undo puts back shows again.
  before: Findings | null;
  setFolder(folder: Folder): void;
  scan(): Promise<void>;
  setAgeDays(days: AgeDays): void;
  remove(permanent?: boolean): Promise<void>;
  setOutcome(tx: Transaction): void;
}

// What the store reads of the scan store.
export interface ScanView {
  status: ScanStatus;
  target: ScanTarget | null;
  summary: TreeSummary | null;
  progress: { files: number } | null;
  error: { message: string } | null;
  start(target: ScanTarget, options?: undefined, flags?: { stay?: boolean }): Promise<void>;
  cancel(): Promise<void>;
}
export interface ScanSource {
  getState(): ScanView;
  subscribe(listener: (state: ScanView) => void): () => void;
}

export interface ClutterDeps {
  client: Pick<Client, 'similarStart' | 'similarCancel' | 'dupesStart' | 'dupesCancel' | 'topItems' | 'idOfPath'
    | 'children' | 'filesLastUsed' | 'protectCheck' | 'cleanupRun' | 'recoveryTrim'>;
  scan: ScanSource;
  markFindings(module: string, flag: boolean): void;
  now(): number;  // seconds
}

type Listed = Pick<ClutterState, 'large' | 'downloads' | 'dupes' | 'similar'> & Partial<Pick<ClutterState, 'identities'>>;
export const findingsOf = (s: Listed): Findings => ({
  large: s.large, downloads: s.downloads, dupes: s.dupes?.groups ?? [], similar: s.similar?.groups ?? [],
  identities: s.identities,
});

// Whether the finished scan already covers the folder: exactly its root, or for the home folder a scan of the
// home folder or of the whole Mac.
export function reusable(scan: ScanView, folder: Folder): boolean {
  if (scan.status !== 'ready' || !scan.summary) return false;
  if (folder.path !== null) return scan.summary.rootPath === folder.path;
  return scan.target?.kind === 'home' || scan.target?.kind === 'entireMac';
}

function waitForScan(source: ScanSource, onFiles: (files: number) => void): Promise<void> {
  return new Promise((resolve) => {
    let unsubscribe: (() => void) | null = null;
    const check = (s: ScanView) => {
      if (s.status === 'scanning') {
        if (s.progress) onFiles(s.progress.files);
        return;
      }
      unsubscribe?.();
      resolve();
    };
    unsubscribe = source.subscribe(check);
    check(source.getState());
  });
}

const FRESH = {
  stage: 'reading' as Stage, readFiles: 0, dupeProgress: null, similarProgress: null,
  large: [] as Row[], downloads: [] as Row[], lastUsed: {} as LastUsed, identities: {} as Identities, dupes: null, similar: null,
  outcome: null, before: null,
};

type Found = Pick<ClutterState, 'large' | 'downloads' | 'dupes' | 'similar'>;

const countOf = (f: Findings) => f.large.length + f.dupes.length + f.similar.length + f.downloads.length;

const gone = (tx: Transaction) =>
  new Set(tx.items.filter((i) => i.outcome === 'removed' || i.outcome === 'held' || i.outcome === 'purged').map((i) => i.path));

export function createClutterStore(deps: ClutterDeps) {
  const { client } = deps;
  return createFlowStore<ClutterState, Found>({
    section: 'large',
    async gather({ live, show, settle, state }) {
      const { folder } = state();
      const similarDone: Promise<SimilarReport | null> = client
        .similarStart((p) => show({ similarProgress: { done: p.done, total: p.total } }),
          folder.path !== null ? [folder.path] : undefined)
        .catch(() => null);

      if (!reusable(deps.scan.getState(), folder)) {
        const target: ScanTarget = folder.path !== null ? { kind: 'folder', path: folder.path } : { kind: 'home' };
        await deps.scan.getState().start(target, undefined, { stay: true });
        await waitForScan(deps.scan, (files) => show({ readFiles: files }));
      }
      if (!live()) return null;
      const scan = deps.scan.getState();
      if (scan.status !== 'ready' || !scan.summary) throw { message: scan.error?.message ?? '' };

      show({ stage: 'measuring' });
      const { root, rootPath } = scan.summary;
      const [top, downloadsId] = await Promise.all([
        client.topItems({ root, mode: 'files', limit: 400 }).catch(() => null),
        rootPath.endsWith('/Downloads') ? Promise.resolve(root)
          : client.idOfPath(`${rootPath.replace(/\/+$/, '')}/Downloads`).catch(() => null),
      ]);
      const large = (top ?? []).filter((r) => r.alloc >= LARGE_BYTES);
      const downloads = downloadsId === null ? []
        : await client.children({ id: downloadsId, sort: 'size', limit: 500 }).catch(() => []);
      if (!live()) return null;
      show({ large, downloads, lastUsed: {}, identities: {} });
      const asked = [...large, ...downloads].map((r) => r.path);
      if (asked.length > 0) {
        void client.filesLastUsed(asked).then((times) => {
          const lastUsed: Record<string, number | null> = {};
          asked.forEach((p, i) => (lastUsed[p] = times[i] ?? null));
          settle({ lastUsed });
        }, () => {});
        // The objects as listed, so a removal leaves alone what comes to stand at a row's path; without an answer
        // the rows go without.
        void client.protectCheck(asked).then((verdicts) => settle({ identities: identitiesOf(asked, verdicts) }), () => {});
      }

      show({ stage: 'hashing' });
      const dupes: DupeReport | null = await client
        .dupesStart((m) => {
          if (m.event === 'progress') show({ dupeProgress: { done: m.data.done, total: m.data.total } });
        }, root)
        .catch(() => null);
      const similar = await similarDone;
      return {
        large, downloads,
        dupes: dupes ? { groups: dupes.groups } : null,
        similar: similar ? { groups: similar.groups, spare: similar.spare, images: similar.images } : null,
      };
    },
    found: (found) => ({ dupes: found.dupes, similar: found.similar, selected: defaultPicks(findingsOf(found), deps.now()),
      stage: 'done' }),
    scanned: (found) => deps.markFindings('clutter', countOf(findingsOf(found)) > 0),
    starting: { stage: 'reading', readFiles: 0, dupeProgress: null, similarProgress: null, outcome: null },
    cleared: { outcome: null },
    cancel: () => Promise.all([client.similarCancel().catch(() => {}), client.dupesCancel().catch(() => {}),
      deps.scan.getState().cancel().catch(() => {})]),
    scanFailed: 'The folder could not be read.',
    own: (set, get) => {
    // The store's fields for a set of findings, keeping each report's other figures.
    const shown = (f: Findings) => {
      const { dupes, similar } = get();
      return {
        large: [...f.large], downloads: [...f.downloads],
        dupes: dupes ? { groups: [...f.dupes] } : null,
        similar: similar ? { ...similar, groups: [...f.similar], spare: f.similar.reduce((t, g) => t + g.spare, 0) } : null,
      };
    };
    return {
      ...FRESH,
      folder: HOME_FOLDER,
      ageDays: 0,

      setFolder(folder) {
        set({ folder });
      },

      setAgeDays(ageDays) {
        set({ ageDays });
      },

      async remove(permanent = false) {
        const items = pickedItems(findingsOf(get()), get().selected);
        if (items.length === 0) return;
        set({ phase: 'working', error: null });
        try {
          const tx = await runCleanup(client, permanent ? 'clutterPermanent' : 'clutter', items);
          const done = gone(tx);
          const before = findingsOf(get());
          set({
            ...shown(withoutDone(before, done)),
            selected: new Set([...get().selected].filter((p) => !done.has(p))),
            phase: 'done', outcome: { tx }, before,
          });
          deps.markFindings('clutter', false);
        } catch (e) {
          set({ phase: 'review', error: errorText(e, 'Quindle could not finish.') });
        }
      },

      // A changed record (Undo, Delete from Recovery): what it put back returns to the findings, unticked.
      setOutcome(tx) {
        const { before } = get();
        const done = gone(tx);
        const back = tx.items.some((i) => i.outcome === 'restored');
        if (!before || !back) return set({ outcome: { tx } });
        set({ ...shown(done.size === 0 ? before : withoutDone(before, done)), outcome: { tx } });
      },
    };
    },
  });
}
