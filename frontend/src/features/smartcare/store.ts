// Rired Iroz's store: one scan that drives the five module stores at once and marks a card per module, and one
// Run that does what is safe (clean the selected junk, hold known malware, run the quiet maintenance tasks).
// It owns no scanning or cleaning of its own; it receives the module stores as parameters.
import type { Transaction } from '../../ipc';
import { createFlowStore, type FlowState } from '../../ui/review/flow';
import type { CleanupState } from '../cleanup/store';
import type { ProtectionState } from '../protection/store';
import type { PerformanceState } from '../performance/store';
import type { ClutterState } from '../clutter/store';
import { HOME_FOLDER } from '../clutter/store';
import { quietTasks } from '../performance/rows';

export const CARDS = ['cleanup', 'protection', 'performance', 'applications', 'clutter'] as const;
export type CardId = (typeof CARDS)[number];
export const RUN_CARDS: readonly CardId[] = ['cleanup', 'protection', 'performance'];
export type CardState = 'waiting' | 'active' | 'done' | 'failed';
export type SmartCarePhase = 'intro' | 'scanning' | 'results' | 'running' | 'done';
export type CardStates = Record<CardId, CardState>;

interface Source<S> {
  getState(): S;
}

export interface AppsPort {
  phase: string;
  scan(): Promise<void>;
}

export interface SmartCareDeps {
  cleanup: Source<Pick<CleanupState, 'scan' | 'stop' | 'clean' | 'selected'>>;
  protection: Source<Pick<ProtectionState, 'scan' | 'stop' | 'protect' | 'phase' | 'threats' | 'outcome' | 'refreshTraces'>>;
  performance: Source<Pick<PerformanceState, 'scan' | 'run' | 'phase' | 'tasks' | 'selected' | 'results'>>;
  applications: Source<AppsPort>;
  clutter: Source<Pick<ClutterState, 'setFolder' | 'scan' | 'stop' | 'phase'>>;
  /** What Divuv Uzuv holds: a finished scan of the home folder or the whole Mac lets My Clutter sort the home folder. */
  lensCoversHome(): boolean;
  homeDir(): Promise<string>;
  markFindings(module: string, flag: boolean): void;
  now(): number; // ms
}

/** What a Run did, for the cards' done lines. */
export interface RunFigures {
  cleaned: number;
  /** Maintenance tasks that ran, of `tried` sent. */
  tasks: number;
  tried: number;
  threats: number;
}

// A card is included in the Run rather than selected, and the board has no review of its own.
export interface SmartCareState extends FlowState<never, null> {
  phase: SmartCarePhase;
  scanState: CardStates;
  runState: CardStates;
  included: ReadonlySet<CardId>;
  running: CardId | null;
  freed: number;
  txs: Transaction[];
  figures: RunFigures;
  startedAt: number | null;
  finishedAt: number | null;
  scan(): Promise<void>;
  include(card: CardId, on: boolean): void;
  run(): Promise<void>;
  /** The cleanup summary handed back changed transactions (after Undo or Delete from Recovery). */
  setTxs(txs: Transaction[]): void;
}

const all = (state: CardState): CardStates =>
  ({ cleanup: state, protection: state, performance: state, applications: state, clutter: state });

const NO_FIGURES: RunFigures = { cleaned: 0, tasks: 0, tried: 0, threats: 0 };

export function createSmartCareStore(deps: SmartCareDeps) {
  async function clutterScan(): Promise<boolean> {
    const clutter = deps.clutter.getState();
    if (deps.lensCoversHome()) clutter.setFolder(HOME_FOLDER);
    else {
      try {
        const home = (await deps.homeDir()).replace(/\/+$/, '');
        clutter.setFolder({ path: `${home}/Downloads`, label: 'Downloads' });
      } catch {
        // the folder stays as it was
      }
    }
    await deps.clutter.getState().scan();
    return deps.clutter.getState().phase === 'results';
  }

  const inResults = (source: Source<{ phase: string; scan(): Promise<unknown> }>) => async () => {
    await source.getState().scan();
    return source.getState().phase === 'results';
  };

  const scans: Record<CardId, () => Promise<boolean>> = {
    cleanup: async () => (await deps.cleanup.getState().scan()) !== null,
    protection: inResults(deps.protection),
    performance: inResults(deps.performance),
    applications: inResults(deps.applications),
    clutter: clutterScan,
  };

  return createFlowStore<SmartCareState, void>({
    section: null,
    async gather({ show }) {
      show({ startedAt: deps.now() });
      await Promise.all(CARDS.map(async (card) => {
        let ok = false;
        try {
          ok = await scans[card]();
        } catch {
          ok = false;
        }
        show((s) => ({ scanState: { ...s.scanState, [card]: ok ? 'done' : 'failed' } }));
      }));
    },
    found(_, { scanState }) {
      const done = (card: CardId) => scanState[card] === 'done';
      const { tasks, selected } = deps.performance.getState();
      const included = new Set<CardId>();
      if (done('cleanup') && deps.cleanup.getState().selected.size > 0) included.add('cleanup');
      if (done('protection') && (deps.protection.getState().threats?.threats.length ?? 0) > 0) included.add('protection');
      if (done('performance') && quietTasks(tasks, selected).length > 0) included.add('performance');
      return { included, finishedAt: deps.now() };
    },
    scanned: (_, { included }) => deps.markFindings('smartcare', included.size > 0),
    starting: { scanState: all('active'), runState: all('waiting'), finishedAt: null, freed: 0, included: new Set() },
    stopped: { scanState: all('waiting'), included: new Set() },
    cleared: { runState: all('waiting'), running: null },
    cancel: () => Promise.all([
      deps.cleanup.getState().stop(), deps.protection.getState().stop(), deps.clutter.getState().stop(),
    ].map((p) => p.catch(() => {}))),
    own: (set, get) => {
    const markRun = (card: CardId, state: CardState) => set({ runState: { ...get().runState, [card]: state } });

    // Each step answers whether it succeeded; a step that throws counts as failed.
    const steps: Partial<Record<CardId, () => Promise<boolean>>> = {
      async cleanup() {
        const out = await deps.cleanup.getState().clean();
        if (!out) return false;
        set({
          freed: get().freed + out.tx.bytesRemoved + out.tx.bytesHeld, txs: [...get().txs, out.tx],
          figures: { ...get().figures, cleaned: out.tx.bytesRemoved + out.tx.bytesHeld },
        });
        return out.tx.status === 'completed';
      },
      async protection() {
        await deps.protection.getState().protect({ threatsOnly: true });
        const { phase, outcome } = deps.protection.getState();
        if (phase !== 'done' || !outcome) return false;
        set({ txs: [...get().txs, ...outcome.txs], figures: { ...get().figures, threats: outcome.threatsRemoved } });
        return true;
      },
      async performance() {
        const { tasks, selected } = deps.performance.getState();
        const ids = quietTasks(tasks, selected);
        set({ figures: { ...get().figures, tried: ids.length } });
        await deps.performance.getState().run(ids);
        const { phase, results } = deps.performance.getState();
        set({ figures: { ...get().figures, tasks: results.filter((r) => r.ok).length } });
        return phase === 'done' && results.every((r) => r.ok);
      },
    };

    return {
      included: new Set(), scanState: all('waiting'), runState: all('waiting'), running: null, freed: 0,
      txs: [], figures: NO_FIGURES, startedAt: null, finishedAt: null,

      include(card, on) {
        const included = new Set(get().included);
        if (on) included.add(card);
        else included.delete(card);
        set({ included });
      },

      async run() {
        const { included } = get();
        if (included.size === 0 || get().phase === 'running') return;
        set({ phase: 'running', runState: all('waiting'), freed: 0, txs: [], figures: NO_FIGURES });
        for (const card of RUN_CARDS) {
          const step = steps[card];
          if (!included.has(card) || !step) continue;
          set({ running: card });
          markRun(card, 'active');
          let ok = false;
          try {
            ok = await step();
          } catch {
            ok = false;
          }
          markRun(card, ok ? 'done' : 'failed');
        }
        set({ phase: 'done', running: null });
        deps.markFindings('smartcare', false);
        // What the Run removed can be what Applications counted (leftovers of removed apps) and what Protection's
        // privacy list holds (a browser's cache): both are read again, so their figures follow what happened.
        const moved = get().txs.some((tx) => tx.items.some((i) => i.outcome === 'removed' || i.outcome === 'held'));
        if (!moved) return;
        await Promise.all([
          get().scanState.applications === 'done' ? deps.applications.getState().scan() : null,
          get().scanState.protection === 'done' ? deps.protection.getState().refreshTraces() : null,
        ].map((p) => Promise.resolve(p).catch(() => {})));
      },

      setTxs(txs) {
        set({ txs });
      },
    };
    },
  });
}
