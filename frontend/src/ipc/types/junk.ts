// The records of the junk finder's commands.
import type { WinKind } from "./query";

export type Safety = "safe" | "review" | "protected";

export interface JunkItem {
  path: string;
  name: string;
  bytes: number;
  files: number;
  warn: string | null;
  safety: Safety;
  why: string | null;
  /** The running application that uses it. */
  open: string | null;
  /** The object measured: a clean of this path later acts on that object only. */
  identity?: string;
}

export interface JunkGroup {
  kind: WinKind;
  slug: string;
  label: string;
  note: string;
  icon: string;
  /** Without the protected items. */
  bytes: number;
  count: number;
  items: JunkItem[];
  warn: boolean;
}

export interface DevItem {
  path: string;
  name: string;
  what: string;
  bytes: number;
  safety: Safety;
  why: string;
  /** The object measured: a clean of this path later acts on that object only. */
  identity?: string;
}

export interface DevTool {
  id: string;
  name: string;
  bytes: number;
  safeBytes: number;
  items: DevItem[];
}

export interface QuickScanResult {
  groups: JunkGroup[];
  bytes: number;
  items: number;
  tookMs: number;
  cancelled: boolean;
  dev: DevTool[];
}

export interface QuickScanMessage {
  label: string;
  done: number;
  total: number;
  bytes: number;
}
