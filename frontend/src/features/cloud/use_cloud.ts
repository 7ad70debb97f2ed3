// The window's one Cloud Cleanup store, bound to the client and the page's findings and history.
import { client } from '../../ipc';
import { markFindings } from '../../window/findings';
import { recordActivity } from '../../window/history';
import { createCloudStore } from './store';

export const { useCloudCleanup, releaseSelected } = createCloudStore({ client, markFindings, recordActivity });
