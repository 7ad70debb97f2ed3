// The agents store of this window, bound to the one client.
import { client } from '../../ipc';
import { createAgentsStore } from './store';

export const useAgents = createAgentsStore({ client, now: () => Date.now() });
