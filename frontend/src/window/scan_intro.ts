// Divuv Uzuv's intro flag and the target picked on it.
import { create } from 'zustand';
import type { ScanTarget, VolumeInfo } from '../ipc';
import { formatCountNoun, homeRelative } from '../format';
import { startupVolume, type ScanStatus } from './scan';
import { usedText } from './disk';

export interface TargetOption {
  key: string;
  label: string;
  hint: string;
  icon: 'disk' | 'home' | 'folder';
  target: ScanTarget;
}

export interface IntroState {
  intro: boolean;
  choice: TargetOption | null;
  chosenFolder: string | null;
  /** The scan (its start's number) stopped from the scanning page, whose last messages may still be on their way. */
  stopped: number | null;
  setIntro(intro: boolean): void;
  /** Back to the intro at once: the stopped scan no longer holds the tab while the native side winds it down. */
  stop(generation: number): void;
  choose(option: TargetOption): void;
  chooseFolder(path: string): void;
}

export const useIntro = create<IntroState>()((set) => ({
  intro: true,
  choice: null,
  chosenFolder: null,
  stopped: null,
  setIntro: (intro) => set({ intro }),
  stop: (generation) => set({ intro: true, stopped: generation }),
  choose: (choice) => set({ choice }),
  chooseFolder: (path) => set({ chosenFolder: path }),
}));

interface ScanStart {
  status: ScanStatus;
  generation: number;
}

/**
 * A scan that starts leaves the intro even before Divuv Uzuv's screen is on the page: its code may still be
 * loading when a short scan has already ended, and the map must then show. Returns the unsubscribe.
 */
export function leaveIntroOnScanStart(scan: { subscribe(listener: (state: ScanStart, before: ScanStart) => void): () => void },
                                      intro: { getState(): Pick<IntroState, 'stopped' | 'setIntro'> } = useIntro): () => void {
  return scan.subscribe((state, before) => {
    if (state.status === 'scanning' && state.generation !== before.generation && intro.getState().stopped !== state.generation)
      intro.getState().setIntro(false);
  });
}

export type EntryScreen = 'scanning' | 'map' | 'intro';

/**
 * What the tab shows, tested in this order: the scanning page (unless the person stopped that scan), the map of a
 * finished scan, else the intro.
 */
export function entryScreen(status: ScanStatus, intro: boolean, hasSummary: boolean, stopped = false): EntryScreen {
  if (status === 'scanning') return stopped ? 'intro' : 'scanning';
  return !intro && hasSummary && status === 'ready' ? 'map' : 'intro';
}

const lastComponent = (path: string): string => path.split('/').filter((p) => p !== '').pop() ?? path;

/**
 * The targets offered on the intro: the startup disk (the volume at "/", else the first), the home folder,
 * every other volume, and the folder chosen in the dialog when it is none of these.
 */
export function targetOptions(volumes: readonly VolumeInfo[] | undefined, chosenFolder: string | null, home?: string | null): TargetOption[] {
  const startup = startupVolume(volumes);
  const options: TargetOption[] = [
    { key: 'entireMac', label: startup?.name ?? 'Computer', hint: startup ? usedText(startup) : 'The whole disk', icon: 'disk',
      target: { kind: 'entireMac' } },
    { key: 'home', label: 'Home folder', hint: 'Just your own files', icon: 'home', target: { kind: 'home' } },
  ];
  for (const v of volumes ?? []) {
    if (v === startup) continue;
    options.push({ key: `volume:${v.mountPoint}`, label: v.name, hint: usedText(v), icon: 'disk', target: { kind: 'folder', path: v.mountPoint } });
  }
  if (chosenFolder && !options.some((o) => o.target.kind === 'folder' && o.target.path === chosenFolder)) {
    options.push({ key: `folder:${chosenFolder}`, label: lastComponent(chosenFolder), hint: homeRelative(chosenFolder, home), icon: 'folder',
      target: { kind: 'folder', path: chosenFolder } });
  }
  return options;
}

/** The chosen option as it stands in the current list, else the first. */
export const chosenOption = (options: readonly TargetOption[], choice: TargetOption | null): TargetOption =>
  options.find((o) => o.key === choice?.key) ?? options[0];

export const placeOf = (kind: string | undefined): string =>
  kind === 'entireMac' ? 'your disk' : kind === 'home' ? 'your home folder' : 'the folder';

export interface NoticeFacts {
  fdaGranted: boolean;
  fdaDismissed: boolean;
  partial: boolean;
  files: number;
  errors: number;
  error: string | null;
  canRescan: boolean;
}

export interface MapNotice {
  key: string;
  tone: 'warning' | 'neutral' | 'danger';
  text: string;
  action?: 'fda' | 'rescan';
}

/** The notices above the map, in their order, each only while its condition holds. */
export function mapNotices(f: NoticeFacts): MapNotice[] {
  const out: MapNotice[] = [];
  if (!f.fdaGranted && !f.fdaDismissed)
    out.push({ key: 'fda', tone: 'warning', text: 'Some folders are private to the system. Grant Full Disk Access to see them.', action: 'fda' });
  if (f.partial)
    out.push({ key: 'partial', tone: 'neutral', text: `Partial scan — stopped at ${formatCountNoun(f.files, 'file')}.`,
      action: f.canRescan ? 'rescan' : undefined });
  if (f.errors > 0 && f.fdaGranted)
    out.push({ key: 'errors', tone: 'neutral', text: f.errors === 1 ? "1 folder couldn't be read. Its contents aren't counted."
      : `${formatCountNoun(f.errors, 'folder')} couldn't be read. Their contents aren't counted.` });
  if (f.error) out.push({ key: 'error', tone: 'danger', text: f.error });
  return out;
}
