// The records of the cleanup engine's commands and of the protection check before a clean.
import type { Tagged } from "./common";

export type TxStatus = "planned" | "cleaning" | "verifying" | "completed" | "partial" | "failed" | "restored";
export type Disposition = "remove" | "hold" | "skip";
export type Outcome = "pending" | "removed" | "held" | "restored" | "purged" | "failed" | "skipped";

export interface TxItem {
  path: string;
  category: string;
  bytesPlanned: number;
  disposition: Disposition;
  outcome: Outcome;
  bytesDone: number;
  heldAt: string | null;
  error: string | null;
  reason: string;
}

export interface VolumeFree {
  mount: string;
  free: number;
}

export interface Transaction {
  id: string;
  module: string;
  label: string;
  startedAt: number;
  completedAt: number | null;
  status: TxStatus;
  items: TxItem[];
  bytesPlanned: number;
  bytesRemoved: number;
  bytesHeld: number;
  bytesFailed: number;
  freeBefore: VolumeFree[];
  freeAfter: VolumeFree[];
  cancelled: boolean;
  interrupted: boolean;
}

/** Items and their `bytesDone` for one outcome, over every item of a record. */
export interface OutcomeTally {
  items: number;
  bytes: number;
}

/** A record of the light list (`transactions_list` with `itemsShown`): only its first items, and counts over all. */
export interface ListedTransaction extends Transaction {
  itemCount?: number;
  outcomes?: Partial<Record<Outcome, OutcomeTally>>;
}

export interface PlanItem {
  path: string;
  bytes: number;
  category: string;
  /** The identity the finding had when it was listed, as the native side gave it; the run leaves alone anything else at the path. */
  identity?: string;
}

export interface PlanOptions {
  holdEverything?: boolean;
  permanent?: boolean;
}

export type CleanupModule = "applications" | "cleanup" | "clutter" | "performance" | "protection" | "spacelens";

export type CleanupMessage =
  | Tagged<"started", { total: number }>
  | Tagged<"item", { index: number; item: TxItem }>
  | { event: "verifying"; data?: undefined }
  // `revision`: the scanned tree's revision once the clean's changes are in it (absent without a scan).
  | (Tagged<"done", Transaction> & { revision?: number });

export interface Verdict {
  path: string;
  kind: "allow" | "warn" | "block";
  reason: string | null;
  /** The object judged, when it could be examined: a clean of this path later acts on that object only. */
  identity?: string;
}

export interface RecoveryStatus {
  bytes: number;
  items: number;
  transactions: number;
  oldest: number | null;
}

export interface Reclaimed {
  bytes: number;
  freeChange: number;
}
