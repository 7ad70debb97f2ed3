// Every place of the page that starts a clean, with the module and label the transaction keeps. My Activity
// counts transactions by these labels, so they are fixed texts: screens name their row, never restate it.
import type { Client, CleanupMessage, PlanItem, PlanOptions, Transaction } from '../../ipc';
import type { MessageHandler } from '../../ipc';
import { isAppError } from '../../ipc/types';
import { client, useScan } from '../../window/page';
import { useSelection } from '../../window/view';
import { useSettings } from '../../settings';
import { useTreeRevision } from '../spacelens/query_keys';

export interface CleanupCaller {
  module: 'applications' | 'cleanup' | 'clutter' | 'performance' | 'protection' | 'spacelens';
  /** The label, or how it is made from the caller's subject (an app's name, a volume's, an item's). */
  label: string | ((subject: string) => string);
  /** The item category when it is one word for every item; else the screen gives each item its own. */
  category?: string;
  options?: PlanOptions;
}

export const CLEANUP_CALLERS = {
  sheet: { module: 'spacelens', label: 'Divuv Uzuv selection' },
  junk: { module: 'cleanup', label: 'Junk Cleanup' },
  menuBarJunk: { module: 'cleanup', label: 'Junk Cleanup (menu bar)' },
  driveTrash: { module: 'cleanup', label: (volume: string) => `Emptied the Trash on ${volume}`, category: 'Trash' },
  malware: { module: 'protection', label: 'Threats quarantined', category: 'Malware', options: { holdEverything: true } },
  privacyTraces: { module: 'protection', label: 'Privacy traces cleared', category: 'Privacy', options: { permanent: true } },
  uninstall: { module: 'applications', label: (app: string) => `Uninstalled ${app}` },
  appLeftovers: { module: 'applications', label: 'App leftovers' },
  clutter: { module: 'clutter', label: 'Clutter removed' },
  clutterPermanent: { module: 'clutter', label: 'Clutter deleted permanently', options: { permanent: true } },
  startupItem: {
    module: 'performance', label: (item: string) => `Removed ${item} from startup`, category: 'Startup items',
    options: { holdEverything: true },
  },
} as const satisfies Record<string, CleanupCaller>;

export type CallerName = keyof typeof CLEANUP_CALLERS;

export interface RunRequest {
  /** Fills a label made from a subject (the app, the volume, the startup item). */
  subject?: string;
  onMessage?: MessageHandler<CleanupMessage>;
  /** Options of the user's choice, over the caller's own (the sheet's `permanent`). */
  options?: PlanOptions;
}

export function callerLabel(caller: CleanupCaller, subject = ''): string {
  return typeof caller.label === 'function' ? caller.label(subject) : caller.label;
}

/**
 * Runs a clean for `name`; items without a category take the caller's. When the run held bytes, Recovery is
 * trimmed to the user's limit before the transaction is handed back.
 */
export function runCleanup(
  api: Pick<Client, 'cleanupRun' | 'recoveryTrim'>,
  name: CallerName,
  items: readonly PlanItem[],
  request: RunRequest = {},
): Promise<Transaction> {
  const caller: CleanupCaller = CLEANUP_CALLERS[name];
  const planned = items.map((i) => (caller.category && !i.category ? { ...i, category: caller.category } : i));
  const options = caller.options || request.options ? { ...caller.options, ...request.options } : undefined;
  // A caller that follows the run also hands over the native revision of its "done"; without one the page raises
  // its own.
  let revision: number | undefined;
  const own = request.onMessage;
  const onMessage: MessageHandler<CleanupMessage> | undefined = own && ((message) => {
    if (message.event === 'done') revision = message.revision;
    own(message);
  });
  return api.cleanupRun(caller.module, callerLabel(caller, request.subject), planned, onMessage, options)
    .then(async (tx) => {
      if (changedTree(tx)) treeChanged(revision);
      await trimRecoveryAfter(api, tx, useSettings.getState().recoveryLimitGB);
      return tx;
    });
}

/** Trims Recovery to `limitGB` (decimal gigabytes, 0: no limit) after a run that held bytes, keeping that run. */
export async function trimRecoveryAfter(api: Pick<Client, 'recoveryTrim'>, tx: Transaction, limitGB: number): Promise<void> {
  if (tx.bytesHeld <= 0 || limitGB <= 0) return;
  try {
    await api.recoveryTrim(Math.round(limitGB * 1_000_000_000), tx.id);
  } catch {
    // The clean itself succeeded; an untrimmed Recovery is only over its limit until the next clean.
  }
}

/**
 * The scanned tree changed under the page: every cached answer and the summary's figures are asked again.
 * `revision` is the native side's, when it said one.
 */
export function treeChanged(revision?: number): void {
  useTreeRevision.getState().changed(revision);
  if (useScan.getState().status === 'ready') void useScan.getState().refreshSummary();
  void forgetRemoved(client);
}

/** Drops from the map's selection the items the tree no longer has, so they cannot be staged a second time. */
export async function forgetRemoved(api: Pick<Client, 'nodeDetails'>): Promise<void> {
  const ids = [...useSelection.getState().ids];
  const answers = await Promise.allSettled(ids.map((id) => api.nodeDetails(id)));
  const gone = ids.filter((_, i) => {
    const a = answers[i];
    return a.status === 'rejected' && isAppError(a.reason) && (a.reason.code === 'unknown_node' || a.reason.code === 'no_tree');
  });
  if (gone.length > 0) useSelection.getState().drop(gone);
}

/** Whether a finished clean or undo changed the scanned tree: anything removed, held or put back. */
export function changedTree(tx: Transaction): boolean {
  return tx.items.some((i) => i.outcome === 'removed' || i.outcome === 'held' || i.outcome === 'restored');
}
