// The Applications module's store: one scan reads the apps, the leftovers of removed apps and the updates at
// once; removal uninstalls the picked apps one by one and clears the picked leftovers; updates install in place.
import type { Client } from '../../ipc';
import type { AppFootprint, AppRecord, AppUpdate, OrphanApp, Transaction, TxItem, UninstallPlan } from '../../ipc/types';
import { errorText } from '../../ui/error_text';
import { createFlowStore, type FlowState } from '../../ui/review/flow';
import { toggled } from '../../ui/review/rules';
import { runCleanup } from '../staging/callers';
import {
  adminItems, defaultLeftovers, firstSection, leftoverItem, uninstallItems, uninstallTally, type AppFilter, type AppSection, type InstallState,
  pendingInstalls,
} from './rules';
import { isPackaged } from './packages';

export type AppsPhase = 'intro' | 'scanning' | 'results' | 'review' | 'working' | 'done';

export interface Outcome {
  apps: number;
  leftovers: number;
  bytes: number;
  txs: Transaction[];
}

export interface FootprintRead {
  footprint: AppFootprint | null;  // null: it could not be read
  plan: Map<string, TxItem['disposition']>;
  packages: UninstallPlan | null;  // what its package manager's uninstall takes; null: it could not be read
}

// The picks are three sets of their own (apps, leftovers, app data), so the flow's one selection stays empty.
export interface ApplicationsState extends FlowState<never, AppSection> {
  phase: AppsPhase;
  parts: { apps: boolean; leftovers: boolean; updates: boolean };
  apps: AppRecord[];
  orphans: OrphanApp[];
  updates: AppUpdate[];
  updatesFailed: boolean;
  updateProblems: string[];  // a sentence for each source that did not answer
  pickedApps: Set<string>;
  pickedLeftovers: Set<string>;
  pickedData: Set<string>;
  filter: AppFilter;
  query: string;
  working: string | null;
  outcome: Outcome | null;
  home: string | null;
  installs: Map<string, InstallState>;
  scan(): Promise<void>;
  setFilter(filter: AppFilter): void;
  setQuery(query: string): void;
  toggleApps(paths: Iterable<string>, on: boolean): void;
  toggleLeftovers(paths: Iterable<string>, on: boolean): void;
  toggleData(paths: Iterable<string>, on: boolean): void;
  footprint(app: AppRecord): Promise<FootprintRead>;
  remove(): Promise<void>;
  install(update: AppUpdate): Promise<void>;
  installAll(): Promise<void>;
  setOutcome(txs: Transaction[]): void;
}

interface Read {
  apps: AppRecord[];
  orphans: OrphanApp[];
  updates: AppUpdate[];
  updateProblems: string[];
  home: string | null;
}

export type AppsClient = Pick<Client, 'appsList' | 'appsOrphans' | 'appsUpdatesChecked' | 'appFootprint' | 'appIsRunning' |
  'appQuitBundle' | 'cleanupRun' | 'recoveryTrim' | 'cleanupPlan' | 'appsRemoveSystemLeftovers' | 'appsUpdateInstall' | 'homeDir' |
  'appUninstallPlan' | 'appUninstall'>;

export interface AppsDeps {
  client: AppsClient;
  markFindings(module: string, flag: boolean): void;
  showNotice(message: string): void;
  sleep(ms: number): Promise<void>;
  now(): number;  // ms
}

export const FOOTPRINT_FRESH_MS = 60_000;
const QUIT_TRIES = 12;
const QUIT_WAIT_MS = 500;

export function createApplicationsStore(deps: AppsDeps) {
  const { client } = deps;
  const footprints = new Map<string, { at: number; read: Promise<FootprintRead> }>();
  // The footprint last shown for each app, by its path: an uninstall reads it afresh but takes its leftovers with
  // the identities the user reviewed.
  const reviewed = new Map<string, AppFootprint>();
  const NO_PARTS = { apps: false, leftovers: false, updates: false };

  const readFootprint = async (app: AppRecord): Promise<FootprintRead> => {
    let footprint: AppFootprint | null = null;
    const packages = client.appUninstallPlan(app).catch(() => null);
    try {
      footprint = await client.appFootprint(app);
    } catch {
      return { footprint: null, plan: new Map(), packages: await packages };
    }
    reviewed.set(app.path, footprint);
    const plan = new Map<string, TxItem['disposition']>();
    try {
      const items = [{ path: app.path, bytes: app.bundleBytes, category: 'Application' },
        ...footprint.leftovers.map((l) => ({ path: l.path, bytes: l.bytes, category: l.location }))];
      for (const item of await client.cleanupPlan(items)) plan.set(item.path, item.disposition);
    } catch {
      // without a plan each entry reads "Goes with the app"
    }
    return { footprint, plan, packages: await packages };
  };

  // The installed apps and the leftovers as they are now, after a removal or an Undo; a failed read keeps the last.
  let rereads = 0;
  const reread = async (get: () => ApplicationsState) => {
    footprints.clear();
    reviewed.clear();
    const asked = ++rereads;
    const [apps, orphans] = await Promise.all([
      client.appsList().catch(() => get().apps), client.appsOrphans().catch(() => get().orphans)]);
    return asked === rereads ? { apps, orphans } : null;  // a later read answers instead
  };

  return createFlowStore<ApplicationsState, Read>({
    section: 'uninstaller',
    async gather({ show }) {
      const part = (key: keyof ApplicationsState['parts']) => show((s) => ({ parts: { ...s.parts, [key]: true } }));
      const home = client.homeDir().catch(() => null);
      const [apps, orphans, updates] = await Promise.all([
        client.appsList().catch(() => [] as AppRecord[]).finally(() => part('apps')),
        client.appsOrphans().catch(() => [] as OrphanApp[]).finally(() => part('leftovers')),
        client.appsUpdatesChecked().catch(() => {
          show({ updatesFailed: true });
          return { updates: [] as AppUpdate[], problems: [] as string[] };
        }).finally(() => part('updates')),
      ]);
      return { apps, orphans, updates: updates.updates, updateProblems: updates.problems, home: await home };
    },
    found: (read) => ({ ...read, pickedApps: new Set(), pickedLeftovers: new Set(defaultLeftovers(read.orphans)),
      pickedData: new Set(), installs: new Map(), section: firstSection(read.updates.length, read.orphans.length) }),
    scanned: ({ orphans, updates }) => deps.markFindings('applications', updates.length > 0 || orphans.length > 0),
    starting: { parts: NO_PARTS, outcome: null, updatesFailed: false, updateProblems: [] },
    cleared: { outcome: null, working: null },
    join: true,
    own: (set, get) => ({
    parts: NO_PARTS,
    apps: [],
    orphans: [],
    updates: [],
    updatesFailed: false,
    updateProblems: [],
    pickedApps: new Set(),
    pickedLeftovers: new Set(),
    pickedData: new Set(),
    filter: 'all',
    query: '',
    working: null,
    outcome: null,
    home: null,
    installs: new Map(),

    setFilter(filter) {
      set({ filter });
    },
    setQuery(query) {
      set({ query });
    },
    toggleApps(paths, on) {
      set({ pickedApps: toggled(get().pickedApps, paths, on) });
    },
    toggleLeftovers(paths, on) {
      set({ pickedLeftovers: toggled(get().pickedLeftovers, paths, on) });
    },
    toggleData(paths, on) {
      set({ pickedData: toggled(get().pickedData, paths, on) });
    },

    footprint(app) {
      const cached = footprints.get(app.path);
      if (cached && deps.now() - cached.at < FOOTPRINT_FRESH_MS) return cached.read;
      const read = readFootprint(app);
      footprints.set(app.path, { at: deps.now(), read });
      return read;
    },

    async remove() {
      const s = get();
      const apps = s.apps.filter((a) => s.pickedApps.has(a.path) && !a.system);
      const leftovers = s.orphans.flatMap((o) => o.leftovers).filter((l) => s.pickedLeftovers.has(l.path));
      if (apps.length === 0 && leftovers.length === 0) return;
      set({ phase: 'working', error: null, working: null });
      const outcome: Outcome = { apps: 0, leftovers: 0, bytes: 0, txs: [] };
      try {
        for (const app of apps) {
          set({ working: app.name });
          // An app its package manager installed goes through it; one it may not remove stays, with the reason.
          const packages = await client.appUninstallPlan(app).catch(() => null);
          if (isPackaged(packages) && packages.refusal) {
            deps.showNotice(packages.refusal);
            continue;
          }
          if (await client.appIsRunning(app.path).catch(() => false)) {
            await client.appQuitBundle(app.bundleId).catch(() => false);
            for (let i = 0; i < QUIT_TRIES; i++) {
              await deps.sleep(QUIT_WAIT_MS);
              if (!(await client.appIsRunning(app.path).catch(() => true))) break;
            }
          }
          const fp = await client.appFootprint(app).catch(() => null);
          let items = uninstallItems(app, fp, s.pickedData, reviewed.get(app.path) ?? null);
          if (isPackaged(packages)) {
            try {
              const removed = await client.appUninstall(app);
              outcome.txs.push(removed);
              outcome.apps += removed.items.some((i) => i.outcome === 'held') ? 1 : 0;
              outcome.bytes += removed.bytesHeld;
            } catch (e) {
              deps.showNotice(errorText(e, `${app.name} stayed installed.`));
              continue;
            }
            items = items.filter((i) => i.path !== app.path);
            if (items.length === 0) continue;
          }
          const tx = await runCleanup(client, 'uninstall', items, { subject: app.name });
          outcome.txs.push(tx);
          const admin = adminItems(fp, s.pickedData);
          if (admin.length > 0) {
            try {
              const held = await client.appsRemoveSystemLeftovers(app.name, admin);
              outcome.txs.push(held);
              outcome.bytes += held.bytesHeld;
            } catch (e) {
              deps.showNotice(errorText(e, 'The leftovers in /Library stayed where they were.'));
            }
          }
          const tally = uninstallTally(app.path, tx);
          outcome.apps += tally.apps;
          outcome.leftovers += tally.leftovers;
          outcome.bytes += tally.bytes;
        }
        if (leftovers.length > 0) {
          set({ working: 'Leftovers' });
          const tx = await runCleanup(client, 'appLeftovers', leftovers.map(leftoverItem));
          outcome.txs.push(tx);
          outcome.leftovers += tx.items.filter((i) => i.outcome === 'removed' || i.outcome === 'held').length;
          outcome.bytes += tx.bytesRemoved + tx.bytesHeld;
        }
      } catch (e) {
        set({ phase: 'review', working: null, error: errorText(e, 'Quindle could not finish.') });
        return;
      }
      const lists = await reread(get);
      set({ phase: 'done', working: null, outcome, ...lists, pickedApps: new Set(), pickedLeftovers: new Set(),
        pickedData: new Set() });
      deps.markFindings('applications', get().updates.length > 0);
    },

    async install(update) {
      const mark = (state: InstallState) => set({ installs: new Map(get().installs).set(update.path, state) });
      mark({ state: 'installing' });
      try {
        const done = await client.appsUpdateInstall(update.path);
        mark({ state: 'done', to: done.to });
        deps.showNotice(`${update.name} is now ${done.to}. The old version is in Recovery.`);
      } catch (e) {
        mark({ state: 'failed', message: errorText(e, 'The update did not finish.') });
      }
    },

    async installAll() {
      for (const update of pendingInstalls(get().updates, get().installs)) await get().install(update);
    },

    // The done screen's runs changed (an Undo put an app or its leftovers back): the lists are read again.
    setOutcome(txs) {
      const outcome = get().outcome;
      if (!outcome) return;
      set({ outcome: { ...outcome, txs } });
      void reread(get).then((lists) => {
        if (lists && get().outcome) set(lists);
      });
    },

    }),
  });
}
