// The module flow every feature store follows: intro → scanning → results ⇄ review → working → done. The flow owns
// the phase, the scan's run counter, the selection and the section; a module adds its own state and actions.
import { create, type StoreApi } from 'zustand';
import { errorText } from '../error_text';
import { toggled } from './rules';

export type FlowPhase = 'intro' | 'scanning' | 'results' | 'review' | 'cleaning' | 'working' | 'running' | 'done';

export interface FlowState<K, S> {
  phase: FlowPhase;
  selected: Set<K>;
  section: S;
  error: string | null;
  stop(): Promise<void>;
  review(section?: S): void;
  back(): void;
  toggle(keys: Iterable<K>, on: boolean): void;
  setSection(section: S): void;
  reset(): void;
}

type FlowKey = keyof FlowState<unknown, unknown>;
// eslint-disable-next-line @typescript-eslint/no-explicit-any -- each module fixes its own keys and sections
type AnyFlow = FlowState<any, any> & { scan(): Promise<unknown> };

/** One scan as its reads see it. */
export interface ScanRun<T> {
  /** Whether this scan still counts: no stop, reset or later scan came since. */
  live(): boolean;
  /** Shows a read's progress or answer while the scan still counts. */
  show(patch: Partial<T> | ((state: T) => Partial<T>)): void;
  /** Shows an answer that may come after the results, while no stop, reset or later scan came since. */
  settle(patch: Partial<T>): void;
  state(): T;
}

export interface FlowSpec<T extends AnyFlow, R> {
  section: T['section'];
  /** The module's own state and actions; it may replace a flow action that does more (a review that plans). */
  own(set: StoreApi<T>['setState'], get: () => T): Omit<T, FlowKey | 'scan'> & Partial<Pick<T, FlowKey>>;
  /** The scan's reads; a throw fails the scan, null gives it up (it stopped meanwhile) and returns to the start. */
  gather(run: ScanRun<T>): Promise<R | null>;
  /** What the results show of a scan that still counts. */
  found(result: R, state: T): Partial<T>;
  /** Told of a scan's results once they show (findings, history). */
  scanned?(result: R, state: T): void;
  /** Set as a scan starts, besides the phase and a cleared error. */
  starting?: Partial<T>;
  /** Set by a stop and a reset, besides the phase. */
  stopped?: Partial<T>;
  /** Set by a reset, besides what a stop sets and a cleared error. */
  cleared?: Partial<T>;
  /** Asks the native side to stop the scan. */
  cancel?(): Promise<unknown>;
  /** The sentence shown when a failure carries none of its own; without one a failure shows none. */
  scanFailed?: string;
  /** A scan asked for while one runs joins it (a caller awaiting it sees it finished) instead of being refused. */
  join?: boolean;
  /** The scan's shortest showing, so its step is seen. */
  minShowMs?: number;
}

const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

export function createFlowStore<T extends AnyFlow, R>(spec: FlowSpec<T, R>) {
  // A scan stopped meanwhile must not fill the one started after it.
  let scanRun = 0;
  // The scan in flight, which a joining call returns.
  let current: Promise<R | null> | null = null;
  return create<T>()((set, get) => {
    // The flow's own fields, which every module's state carries.
    const put = (patch: Partial<FlowState<unknown, unknown>>) => set(patch as Partial<T>);
    async function scan(): Promise<R | null> {
      const run = ++scanRun;
      const live = () => run === scanRun && get().phase === 'scanning';
      const began = Date.now();
      set({ ...spec.starting, ...{ phase: 'scanning', error: null } as Partial<T> });
      try {
        const show = (patch: Partial<T> | ((state: T) => Partial<T>)) => {
          if (live()) set(typeof patch === 'function' ? patch(get()) : patch);
        };
        const settle = (patch: Partial<T>) => {
          if (run === scanRun) set(patch);
        };
        const result = await spec.gather({ live, show, settle, state: get });
        if (spec.minShowMs) await pause(Math.max(0, spec.minShowMs - (Date.now() - began)));
        // Stopped meanwhile: the late answer is dropped.
        if (!live()) return null;
        if (result === null) {
          put({ phase: 'intro' });
          return null;
        }
        set({ phase: 'results', ...spec.found(result, get()) });
        spec.scanned?.(result, get());
        return result;
      } catch (e) {
        if (live()) put({ phase: 'intro', error: spec.scanFailed === undefined ? null : errorText(e, spec.scanFailed) });
        return null;
      }
    }
    const scanning = () => get().phase === 'scanning';
    const start = () => {
      const mine = scan().finally(() => {
        if (current === mine) current = null;
      });
      current = mine;
      return mine;
    };
    const flow: FlowState<never, T['section']> & { scan(): Promise<R | null> } = {
      phase: 'intro',
      selected: new Set(),
      section: spec.section,
      error: null,
      scan: async () => (!scanning() ? start() : spec.join && current ? current : null),
      async stop() {
        scanRun += 1;
        set({ ...spec.stopped, ...{ phase: 'intro' } as Partial<T> });
        try {
          await spec.cancel?.();
        } catch {
          // the scan is dropped either way
        }
      },
      review(section) {
        put(section === undefined ? { phase: 'review' } : { phase: 'review', section });
      },
      back() {
        if (get().phase === 'review') put({ phase: 'results' });
      },
      toggle(keys, on) {
        put({ selected: toggled(get().selected, keys, on) });
      },
      setSection(section) {
        put({ section });
      },
      reset() {
        scanRun += 1;
        set({ ...spec.stopped, ...spec.cleared, ...{ phase: 'intro', error: null } as Partial<T> });
      },
    };
    return { ...flow, ...spec.own(set, get) } as unknown as T;
  });
}
