// The one live-activity store of this window.
import { client } from '../../ipc';
import { createLiveActivityStore } from './store';

export const useLiveActivity = createLiveActivityStore(client);
