// The records of the tree queries, Rired Iroz's figures and the easy wins among them.
export interface NodeRow {
  id: number;
  name: string;
  path: string;
  kind: number;
  category: number;
  alloc: number;
  files: number;
  dirs: number;
  mtime: number;
  flags: number;
  share: number;
  topCats: number[];
  hasChildren: boolean;
}

export interface ViewSliceArgs {
  root: number;
  depth: number;
  maxNodes?: number;
}

export type ChildrenSort = "size" | "name" | "modified" | "files";

export interface ChildrenArgs {
  id: number;
  offset?: number;
  limit?: number;
  sort?: ChildrenSort;
}

export interface NodeDetails {
  row: NodeRow;
  logical: number;
  compressed: number;
  ofParent: number;
  ctime: number;
  parent: number | null;
  largest: NodeRow[];
  kindLabel: string;
  unreadable: boolean;
}

export type TopMode = "inFolder" | "folders" | "files";

export interface TopItemsArgs {
  root: number;
  mode: TopMode;
  limit?: number;
}

export interface AgeSummaryArgs {
  root: number;
  staleMinBytes?: number;
  staleMinDays?: number;
}

export interface MonthCell {
  year: number;
  month: number;
  bytes: number;
}

export interface AgeSummary {
  buckets: { label: string; bytes: number; share: number }[];
  months: MonthCell[];
  stale: NodeRow[];
  staleBytes: number;
  busiestMonth: MonthCell | null;
  total: number;
}

export interface HistogramBin {
  lo: number;
  hi: number;
  files: number;
  bytes: number;
  byCategory: number[];
}

export interface SizeHistogram {
  bins: HistogramBin[];
  files: number;
  bytes: number;
  medianFile: number;
  medianByte: number;
}

export type WinKind =
  | "downloads" | "caches" | "simulators" | "largeMedia" | "nodeModules" | "buildArtifacts" | "derivedData"
  | "trash" | "packageCaches" | "logs" | "mailAttachments" | "appCaches" | "deviceBackups" | "installers";
export type SafetyTier = "safe" | "likelySafe" | "review" | "sensitive";

export interface Assessment {
  tier: SafetyTier;
  confidence: number;
  reason: string;
  action: "remove" | "review" | "keep";
  recoverable: boolean;
}

export interface CareCard {
  kind: WinKind;
  slug: string;
  label: string;
  icon: string;
  bytes: number;
  count: number;
  tier: SafetyTier;
}

export interface SmartCare {
  recoverableBytes: number;
  reviewBytes: number;
  totalItems: number;
  recommended: CareCard[];
  review: CareCard[];
}

export type EasyWinItem = NodeRow & { assessment: Assessment };

export interface EasyWinGroup {
  kind: WinKind;
  slug: string;
  label: string;
  note: string;
  icon: string;
  bytes: number;
  count: number;
  items: EasyWinItem[];
  tier: SafetyTier;
  warn: boolean;
}
