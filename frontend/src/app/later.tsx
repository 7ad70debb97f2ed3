// Code loaded when it is first shown, or earlier in idle time: the page's start evaluates only what it shows.
import { lazy, type ComponentType } from 'react';

export type LaterComponent = ComponentType & { load(): Promise<unknown> };

/** The component `pick` takes from the module `load` gives. Once loaded it renders at once, without suspending. */
export function later<M>(load: () => Promise<M>, pick: (module: M) => ComponentType): LaterComponent {
  let loaded: ComponentType | null = null;
  let loading: Promise<ComponentType> | null = null;
  // A failed load is tried again the next time.
  const get = () => (loading ??= load().then((m) => (loaded = pick(m)), (error: unknown) => {
    loading = null;
    throw error;
  }));
  const Lazy = lazy(async () => ({ default: await get() }));
  const Later = () => {
    const Loaded = loaded;
    return Loaded ? <Loaded /> : <Lazy />;
  };
  return Object.assign(Later, { load: get });
}

/** A scheduler of turns: it runs `run` in a later turn of its choosing. */
export type IdleTurn = (run: () => void) => void;

const whenIdle: IdleTurn = (run) => {
  if (typeof requestIdleCallback === 'function') requestIdleCallback(run, { timeout: 2000 });
  else setTimeout(run, 50);
};

/** Idle turns that also wait while `busy()` holds, asking again every `retryMs`. */
export function idleUnless(busy: () => boolean, idle: IdleTurn = whenIdle, retryMs = 500): IdleTurn {
  const turn: IdleTurn = (run) => idle(() => {
    if (busy()) setTimeout(() => turn(run), retryMs);
    else run();
  });
  return turn;
}

/** Loads each component's code, one a turn of `idle`, in order; a failure leaves that one to load when shown. */
export function loadWhenIdle(components: readonly LaterComponent[], idle: IdleTurn = whenIdle): void {
  const waiting = [...components];
  const next = () => {
    const component = waiting.shift();
    if (component) void component.load().catch(() => {}).finally(() => idle(next));
  };
  idle(next);
}
