// The window's one Cleanup store, bound to the client and the page's findings and history.
import { client } from '../../ipc';
import { markFindings } from '../../app/findings';
import { recordActivity } from '../../app/history';
import { createCleanupStore } from './store';

export const useCleanup = createCleanupStore({ client, markFindings, recordActivity });
