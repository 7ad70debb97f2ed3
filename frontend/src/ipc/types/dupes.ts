// The records of the commands for duplicates and similar images.
import type { AppError, Tagged } from "./common";

export interface DupesOptions {
  minBytes?: number;
  includeHidden?: boolean;
  includePackages?: boolean;
  ignoreClones?: boolean;
  verifyBelow?: number;
}

export interface DupeFile {
  id: number;
  path: string;
  alloc: number;
  logical: number;
  mtime: number;
  isClone: boolean;
  reclaimable: number;
  /** The object whose bytes were compared, when it could be examined; a clean of this path acts on it only. */
  identity?: string;
}

export interface DupeReport {
  groups: { hash: string; size: number; files: DupeFile[]; reclaimable: number }[];
  reclaimable: number;
  candidates: number;
  read: number;
  elapsedMs: number;
  cancelled: boolean;
}

export interface DupeProgress {
  stage: "sizing" | "edges" | "hashing" | "verifying" | "done";
  done: number;
  total: number;
  groups: number;
  reclaimable: number;
}

export type DupeGroup = DupeReport["groups"][number];

export type DupesMessage =
  | Tagged<"progress", DupeProgress>
  | Tagged<"done", DupeReport>
  | Tagged<"error", AppError>;

export interface SimilarFile {
  path: string;
  bytes: number;
  width: number;
  height: number;
  modified: number;
  best: boolean;
  why: string | null;
  sharpness: number | null;
  exposure: number | null;
  pair: string | null;
  /** The picture listed, when it could be examined; a clean of this path acts on it only. */
  identity?: string;
}

export interface SimilarReport {
  groups: { files: SimilarFile[]; spare: number }[];
  spare: number;
  images: number;
  cancelled: boolean;
}

export type SimilarGroup = SimilarReport["groups"][number];

export interface SimilarMessage {
  phase: "listing" | "comparing";
  done: number;
  total: number;
}
