// The window's one Performance store, bound to the client and the page's findings and history.
import { client } from '../../ipc';
import { markFindings } from '../../window/findings';
import { recordActivity } from '../../window/history';
import { createPerformanceStore } from './store';

export const usePerformance = createPerformanceStore({ client, markFindings, recordActivity });
