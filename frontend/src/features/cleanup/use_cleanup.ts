// The window's one Cleanup store, bound to the client and the page's findings and history.
import { client } from '../../ipc';
import { markFindings } from '../../window/findings';
import { recordActivity } from '../../window/history';
import { createCleanupStore } from './store';

export const useCleanup = createCleanupStore({ client, markFindings, recordActivity });
