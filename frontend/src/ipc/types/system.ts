// The records of the commands for system status and maintenance.
import type { VolumeInfo } from "./scan";

export interface CloudFolder {
  id: "icloud" | "googledrive" | "dropbox" | "onedrive" | "box" | "other";
  name: string;
  root: string;
  localBytes: number;
  localFiles: number;
  cloudFiles: number;
  cloudBytes: number;
  largest: { path: string; bytes: number; modified: number }[];
  evictable: boolean;
}

export interface EvictRow {
  path: string;
  ok: boolean;
  message: string | null;
  bytesFreed: number;
}

export interface Drive {
  volume: VolumeInfo;
  trashBytes: number;
  /** Each with the entry measured, when it could be examined: emptying acts on that entry only. */
  trashItems: { path: string; bytes: number; identity?: string }[];
  recoveryBytes: number;
}

export interface SystemDataExplained {
  parts: { id: string; label: string; path: string; bytes: number | null; what: string; remedy: "managed" | "review" | "developer" | "cleanup" }[];
  measured: number;
  unreadable: number;
  snapshots: TmSnapshot[];
  /** Whether this system has Time Machine at all; without it there are no snapshots to speak of. */
  timeMachine: boolean;
}

export interface TmSnapshot {
  name: string;
  date: number | null;
}

export interface TmDeleted {
  deleted: string[];
  failed: string[];
  message: string | null;
  freeBefore: number;
  freeAfter: number;
  remaining: TmSnapshot[];
}

export interface ProcessRow {
  pid: number;
  name: string;
  cpu: number;
  memory: number;
  app: string | null;
  // The application's name where its desktop entry gives one ("Napper Notes").
  appName?: string | null;
  mine: boolean;
  // When the process started (clock ticks after boot): with the pid, which process the row is of.
  started?: number;
}

export interface ActivitySample {
  at: number;
  cpu: number;
  cores: number[];
  memory: {
    total: number;
    used: number;
    app: number;
    wired: number;
    compressed: number;
    cached: number;
    swapUsed: number;
    swapTotal: number;
    pressure: 0 | 1 | 2 | 4;  // 0: not reported
  };
  network: { receivedPerSec: number; sentPerSec: number; receivedTotal: number; sentTotal: number };
  disk: { readPerSec: number; writtenPerSec: number };
  load: [number, number, number];
  uptimeSecs: number;
  battery: { level: number; onPower: boolean; charging: boolean; minutesLeft: number | null; health: string | null } | null;
  processes: ProcessRow[];
}

export type MaintenanceId =
  | "dns"
  | "snapshots"
  | "scripts"
  | "launchServices"
  | "quickLook"
  | "fonts"
  | "mail"
  | "spotlight";

export interface MaintenanceTask {
  id: MaintenanceId;
  title: string;
  summary: string;
  needsAdmin: boolean;
  recommended: boolean;
  lastRun: number | null;
  unavailable: string | null;
}

export interface MaintenanceResult {
  id: MaintenanceId;
  ok: boolean;
  message: string;
}
