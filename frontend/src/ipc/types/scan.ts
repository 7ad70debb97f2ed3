// The records of the scanner's and the size tree's commands.
import type { AppError, Tagged } from "./common";

export type ScanTarget = { kind: "home" } | { kind: "entireMac" } | { kind: "folder"; path: string };

export interface ScanOptions {
  exclusions: string[];
  crossVolumes: boolean;
}

export interface VolumeInfo {
  name: string;
  mountPoint: string;
  fsType: string;
  total: number;
  used: number;
  free: number;
  purgeable: number;
  dev: number;
  isNetwork: boolean;
  isRemovable: boolean;
}

export interface TreeSummary {
  scanId: number;
  root: number;
  rootName: string;
  rootPath: string;
  bytes: number;
  logical: number;
  compressed: number;
  files: number;
  dirs: number;
  nodes: number;
  errors: number;
  partial: boolean;
  elapsedMs: number;
  scannedAt: number;
  volume: VolumeInfo;
  typeBytes: number[];
  ageBytes: number[];
  /** The tree's revision: raised by every stored scan and every clean that changed the tree. */
  revision?: number;
}

export interface ScanProgress {
  files: number;
  dirs: number;
  bytes: number;
  errors: number;
  current: string;
  elapsedMs: number;
}

export type ScanMessage =
  | Tagged<"progress", ScanProgress>
  | Tagged<"partial", { top: { name: string; bytes: number }[]; progress: ScanProgress }>
  | Tagged<"done", TreeSummary>
  | Tagged<"failed", AppError>;

export interface LastScan {
  summary: TreeSummary;
  savedAt: number;
  findings: unknown;
}
