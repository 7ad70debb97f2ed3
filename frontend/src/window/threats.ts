// The latest malware findings, one record for every screen and every window (kept in local storage): a check
// replaces it, a removal takes its files out, so no screen judges the Mac from an older or partial answer.
import { create } from 'zustand';
import { readItem, writeItem } from '../storage';

export const THREATS_KEY = 'quindle.threats.v1';

export interface StandingThreat {
  path: string;
  name: string;
}

export interface ThreatFindings {
  /** Milliseconds of the check these came from. */
  at: number;
  scanned: number;
  threats: StandingThreat[];
}

export function parseThreatFindings(text: string | null): ThreatFindings | null {
  if (!text) return null;
  try {
    const v = JSON.parse(text) as Partial<ThreatFindings> | null;
    if (!v || typeof v.at !== 'number' || !Array.isArray(v.threats)) return null;
    const threats = v.threats.filter((t): t is StandingThreat =>
      !!t && typeof t.path === 'string' && typeof t.name === 'string');
    return { at: v.at, scanned: typeof v.scanned === 'number' ? v.scanned : 0, threats };
  } catch {
    return null;
  }
}

interface ThreatsState {
  latest: ThreatFindings | null;
}

export const useThreats = create<ThreatsState>()(() => ({ latest: parseThreatFindings(readItem(THREATS_KEY)) }));

function store(latest: ThreatFindings | null): void {
  useThreats.setState({ latest });
  writeItem(THREATS_KEY, JSON.stringify(latest));
}

/** A finished check: its matches are what stands now. */
export function reportThreats(report: { scanned: number; threats: readonly StandingThreat[] }, at: number): void {
  store({ at, scanned: report.scanned, threats: report.threats.map((t) => ({ path: t.path, name: t.name })) });
}

/** Files that were moved away or deleted no longer stand. */
export function resolveThreats(paths: Iterable<string>): void {
  const gone = new Set(paths);
  // Read afresh: another window may have checked since.
  const latest = parseThreatFindings(readItem(THREATS_KEY)) ?? useThreats.getState().latest;
  if (!latest || gone.size === 0) return;
  store({ ...latest, threats: latest.threats.filter((t) => !gone.has(t.path)) });
}

/** An undo put moved matches back: they stand again, under their file name when the check's is gone. */
export function threatsPutBack(tx: { items: readonly { path: string; category: string; outcome: string }[] }): void {
  const back = tx.items.filter((i) => i.category === 'Malware' && i.outcome === 'restored').map((i) => i.path);
  if (back.length === 0) return;
  const latest = parseThreatFindings(readItem(THREATS_KEY)) ?? useThreats.getState().latest;
  const standing = new Set(latest?.threats.map((t) => t.path));
  const added = back.filter((p) => !standing.has(p)).map((p) => ({ path: p, name: p.slice(p.lastIndexOf('/') + 1) }));
  if (added.length === 0) return;
  store({ at: latest?.at ?? 0, scanned: latest?.scanned ?? 0, threats: [...(latest?.threats ?? []), ...added] });
}

/** The matches that still stand; the one figure every verdict reads. */
export const standingThreats = (s: ThreatsState): number => s.latest?.threats.length ?? 0;

let following = false;
// Follows checks and removals made in the other windows.
export function followThreatsAcrossWindows(): void {
  if (following || typeof window === 'undefined') return;
  following = true;
  window.addEventListener('storage', (event) => {
    if (event.key === THREATS_KEY) useThreats.setState({ latest: parseThreatFindings(event.newValue) });
  });
}
