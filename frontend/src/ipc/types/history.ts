// The records of the commands for snapshots and history.
export interface Snapshot {
  id: number;
  rootPath: string;
  rootName: string;
  scannedAt: number;
  createdAt: number;
  totalAlloc: number;
  totalFiles: number;
  totalDirs: number;
  entryCount: number;
  pinned: boolean;
  delta: number;
}

export type DiffChange = "grew" | "shrank" | "added" | "removed";

export interface SnapshotDiffRow {
  path: string;
  before: number;
  after: number;
  delta: number;
  ownDelta: number;
  change: DiffChange;
}

export interface SnapshotDiff {
  rootPath: string;
  beforeAt: number;
  afterAt: number;
  beforeTotal: number;
  afterTotal: number;
  grewBytes: number;
  shrankBytes: number;
  grew: number;
  shrank: number;
  added: number;
  removed: number;
  rows: SnapshotDiffRow[];
}

/** One child of the watched folder; `windows` are the last 60, 300 and 3600 seconds. */
export interface GrowthRow {
  path: string;
  name: string;
  windows: [number, number, number];
  events: number;
  spark: number[];
}

/** A bare message of the monitor's channel (not wrapped as {event, data}). */
export interface GrowthFrame {
  at: number;
  rows: GrowthRow[];
  total: number;
  seen: number;
}

export interface FreeSpaceReading {
  at: number;
  free: number;
  total: number;
}
