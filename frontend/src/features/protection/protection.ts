// The page's one protection store, over the real client.
import { client } from '../../app/page';
import { markFindings } from '../../app/findings';
import { recordActivity } from '../../app/history';
import { reportThreats, resolveThreats } from '../../app/threats';
import { createProtectionStore } from './store';

export const useProtection = createProtectionStore(client, {
  markFindings, recordActivity, reportThreats, resolveThreats, now: () => Date.now(),
});
