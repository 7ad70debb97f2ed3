// The clutter store of this window, bound to the one client and the scan store.
import { client } from '../../ipc';
import { useScan } from '../../window/page';
import { markFindings } from '../../window/findings';
import { createClutterStore, type ScanSource } from './store';
import { clutterWorth } from './rules';
import { findingsOf } from './store';

export const useClutter = createClutterStore({
  client,
  scan: useScan as unknown as ScanSource,
  markFindings,
  now: () => Date.now() / 1000,
});

// The worth of the last sort, for Rired Iroz and My Activity.
export const currentClutterWorth = (now = Date.now() / 1000): number => {
  const s = useClutter.getState();
  return clutterWorth({ ...findingsOf(s), lastUsed: s.lastUsed }, now);
};
export { clutterWorth };
