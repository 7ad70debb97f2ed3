// The window's one Storage History store, bound to the client; its sentences show as notices.
import { client } from '../../window/page';
import { showNotice } from '../../window/notices';
import { createHistoryStore } from './store';

export const history = createHistoryStore(client, (message) => showNotice(message));
