// The folder monitor behind the Storage mode: started on opening, stopped on leaving unless a newer start came.
import type { Client } from '../../ipc/client';
import type { GrowthFrame } from '../../ipc/types';

export interface GrowthState {
  frame: GrowthFrame | null;
  watching: boolean;
}

export const NOT_WATCHING: GrowthState = { frame: null, watching: false };

let latest = 0;

/**
 * Starts the watch and tells `show` each change; the returned function leaves it. A start that fails, or a channel
 * that gave up on a lost frame, shows the page as not watching (no frame comes after that): the lost watch is
 * also stopped on the native side, since its frames reach nobody.
 */
export function watchGrowth(client: Pick<Client, 'monitorStart' | 'monitorStop'>, show: (state: GrowthState) => void): () => void {
  const generation = ++latest;
  let shown = true;
  let state = NOT_WATCHING;
  const update = (next: Partial<GrowthState>) => {
    if (!shown) return;
    state = { ...state, ...next };
    show(state);
  };
  const stop = () => {
    if (generation === latest) client.monitorStop().catch(() => {});
  };
  client.monitorStart((frame) => update({ frame }), {
    onLost: () => {
      if (!shown) return;
      update(NOT_WATCHING);
      shown = false;
      stop();
    },
  }).then(() => update({ watching: true }), () => update({ watching: false }));
  return () => {
    if (!shown) return;
    shown = false;
    stop();
  };
}
