// The Applications store of this window, bound to the one client, and the one way its links leave the page.
import { useStore } from 'zustand';
import { client, inShell } from '../../window/page';
import { markFindings } from '../../window/findings';
import { showNotice } from '../../window/notices';
import { openUrl } from '../../ipc/plugins/opener';
import { createApplicationsStore, type ApplicationsState } from './store';
import { linkAllowed } from './rules';

export const applicationsStore = createApplicationsStore({
  client,
  markFindings,
  showNotice,
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  now: () => Date.now(),
});

export function useApplications<T>(select: (s: ApplicationsState) => T): T;
export function useApplications(): ApplicationsState;
export function useApplications<T>(select?: (s: ApplicationsState) => T) {
  return useStore(applicationsStore, select ?? ((s: ApplicationsState) => s as unknown as T));
}
useApplications.getState = applicationsStore.getState;

const NOT_OPENED = 'Quindle could not open that link.';

// Opens an update's link with the system's opener after the scheme check; a refusal shows a notice.
export async function openLink(url: string | null | undefined): Promise<void> {
  if (!url || !linkAllowed(url)) {
    showNotice(NOT_OPENED);
    return;
  }
  try {
    if (inShell) await openUrl(url);
    else window.open(url, '_blank', 'noopener,noreferrer');
  } catch {
    showNotice(NOT_OPENED);
  }
}
