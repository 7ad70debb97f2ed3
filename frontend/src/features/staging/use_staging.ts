// The window's one staging tray, bound to the client; refusals show as notices.
import { client } from '../../ipc';
import { showNotice } from '../../window/notices';
import { createStagingStore } from './store';

export const useStaging = createStagingStore({
  client,
  refuse: (message) => showNotice(message),
  frame: (update) => requestAnimationFrame(update),
});
