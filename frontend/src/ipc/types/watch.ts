// The records of the watcher's commands.
export interface WatchState {
  junkAt: number | null;
  junkBytes: number | null;
  junkAnnounced: number | null;
  updatesAt: number | null;
  updates: string[];
  updatesAnnounced: string[];
  startupKnown: unknown;
  newStartup: { path: string; name: string; program: string | null; system: boolean; seenAt: number }[];
  threats: { path: string; name: string; seenAt: number }[];
  downloadsSeen: unknown[];
  pending: string | null;
}

export type DismissWhat = "junk" | "startup" | "threats" | "updates";
