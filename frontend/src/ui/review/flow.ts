// The module flow every feature store follows: intro → scanning → results ⇄ review → working → done.
import { create } from 'zustand';
import { errorText } from '../error_text';
import { toggled } from './rules';

export type FlowPhase = 'intro' | 'scanning' | 'results' | 'review' | 'cleaning' | 'working' | 'running' | 'done';

export interface FlowState<D, K, O> {
  phase: FlowPhase;
  data: D | null;
  selected: Set<K>;
  section: string | null;
  error: string | null;
  outcome: O | null;
  scan(): Promise<D | null>;
  stop(): Promise<void>;
  review(section?: string): void;
  back(): void;
  toggle(keys: Iterable<K>, on: boolean): void;
  setSection(section: string): void;
  reset(): void;
}

export interface FlowSpec<D, K> {
  gather(): Promise<D>;
  defaultSelection(data: D): Iterable<K>;
  cancel?(): Promise<unknown>;
  firstSection?(data: D): string | null;
  // The sentence shown when the failure carries none of its own.
  scanFailed: string;
}

export function createFlowStore<D, K, O = unknown>(spec: FlowSpec<D, K>) {
  // A scan stopped meanwhile must not fill the one started after it.
  let scanRun = 0;
  return create<FlowState<D, K, O>>()((set, get) => ({
    phase: 'intro',
    data: null,
    selected: new Set<K>(),
    section: null,
    error: null,
    outcome: null,
    async scan() {
      if (get().phase === 'scanning') return null;
      const run = ++scanRun;
      const live = () => run === scanRun && get().phase === 'scanning';
      set({ phase: 'scanning', error: null, outcome: null });
      try {
        const data = await spec.gather();
        // Stopped meanwhile: the late answer is dropped.
        if (!live()) return null;
        set({ phase: 'results', data, selected: new Set(spec.defaultSelection(data)),
          section: get().section ?? spec.firstSection?.(data) ?? null });
        return data;
      } catch (e) {
        if (live()) set({ phase: 'intro', error: errorText(e, spec.scanFailed) });
        return null;
      }
    },
    async stop() {
      scanRun += 1;
      set({ phase: 'intro' });
      try {
        await spec.cancel?.();
      } catch {
        // the scan is dropped either way
      }
    },
    review(section) {
      set(section === undefined ? { phase: 'review' } : { phase: 'review', section });
    },
    back() {
      if (get().phase === 'review') set({ phase: 'results' });
    },
    toggle(keys, on) {
      set({ selected: toggled(get().selected, keys, on) });
    },
    setSection(section) {
      set({ section });
    },
    reset() {
      scanRun += 1;
      set({ phase: 'intro', outcome: null, error: null });
    },
  }));
}
