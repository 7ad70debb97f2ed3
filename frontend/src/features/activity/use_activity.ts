// The window's one My Activity store, bound to the client, the notices and the tree's revision.
import { client } from '../../app/page';
import { showNotice } from '../../app/notices';
import { treeChanged } from '../staging/callers';
import { createActivityStore } from './store';

export const useActivity = createActivityStore({ client, showNotice, treeChanged });
