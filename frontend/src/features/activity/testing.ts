// Small record builders for this folder's tests (and Rired Iroz's).
import type { Transaction, TxItem, VolumeInfo } from '../../ipc';
import type { HistoryRecord } from '../../window/history';

export const item = (over: Partial<TxItem> = {}): TxItem => ({
  path: '/Users/me/x', category: 'c', bytesPlanned: 0, disposition: 'hold', outcome: 'held', bytesDone: 0, heldAt: null,
  error: null, reason: '', ...over,
});

export const tx = (over: Partial<Transaction> = {}): Transaction => ({
  id: 'tx-1', module: 'cleanup', label: 'Junk Cleanup', startedAt: 1_000, completedAt: 1_002, status: 'completed', items: [],
  bytesPlanned: 0, bytesRemoved: 0, bytesHeld: 0, bytesFailed: 0, freeBefore: [], freeAfter: [], cancelled: false,
  interrupted: false, ...over,
});

export const record = (over: Partial<HistoryRecord> = {}): HistoryRecord => ({
  module: 'cleanup', kind: 'scanned', bytes: 0, items: 0, label: 'Junk scan', at: 1_000_000, ...over,
});

export const volume = (over: Partial<VolumeInfo> = {}): VolumeInfo => ({
  name: 'Macintosh HD', mountPoint: '/', fsType: 'apfs', total: 1_000_000_000_000, used: 600_000_000_000,
  free: 400_000_000_000, purgeable: 0, dev: 1, isNetwork: false, isRemovable: false, ...over,
});
