// One run of a store's scan at a time. A call while a run is in flight joins it instead of returning at once, so
// a caller that awaits the scan (Rired Iroz runs the module scans and then reads their phase) sees it finished.
// `joinable` says whether the run in flight still counts (a reset meanwhile lets the next call start afresh).
export function singleFlight<T>(run: () => Promise<T>, joinable: () => boolean): () => Promise<T> {
  let current: Promise<T> | null = null;
  return () => {
    if (current && joinable()) return current;
    const mine: Promise<T> = run().finally(() => {
      if (current === mine) current = null;
    });
    current = mine;
    return mine;
  };
}
