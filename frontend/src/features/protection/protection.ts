// The page's one protection store, over the real client.
import { client } from '../../window/page';
import { markFindings } from '../../window/findings';
import { recordActivity } from '../../window/history';
import { reportThreats, resolveThreats } from '../../window/threats';
import { createProtectionStore } from './store';

export const useProtection = createProtectionStore(client, {
  markFindings, recordActivity, reportThreats, resolveThreats, now: () => Date.now(),
});
