// Records the native commands take and return, with the JSON keys they travel under.

export type AppErrorCode = "no_tree" | "unknown_node" | "engine" | "io";

/** The native error object every failed command rejects with. */
export interface AppError {
  code: AppErrorCode | string;
  message: string;
}

export function isAppError(value: unknown): value is AppError {
  return typeof value === "object" && value !== null && typeof (value as AppError).message === "string";
}

/** A progress message of the commands whose messages are tagged. */
export interface Tagged<E extends string, D = undefined> {
  event: E;
  data: D;
}

// Scanner and size tree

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

// Tree queries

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

// Cleanup engine and protection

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

export interface PlanItem {
  path: string;
  bytes: number;
  category: string;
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
  | Tagged<"done", Transaction>;

export interface Verdict {
  path: string;
  kind: "allow" | "warn" | "block";
  reason: string | null;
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

// Junk finder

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

// Duplicates and similar images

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

// Applications

export interface AppRecord {
  bundleId: string;
  name: string;
  version: string;
  path: string;
  source: "appStore" | "system" | "developerId" | "unknown";
  system: boolean;
  bundleBytes: number;
  lastUsed: number | null;
}

export interface Leftover {
  path: string;
  bytes: number;
  location: string;
  matchedBy: "bundleId" | "name" | "teamId";
  needsAdmin: boolean;
  assessment: {
    tier: "safe" | "likelySafe" | "review" | "sensitive";
    confidence: number;
    reason: string;
    action: "review" | "remove" | "keep";
    recoverable: boolean;
  };
}

export interface AppFootprint {
  bundleBytes: number;
  leftoverBytes: number;
  total: number;
  leftovers: Leftover[];
  teamId: string | null;
  source: AppRecord["source"];
}

export interface OrphanApp {
  bundleId: string;
  name: string;
  bytes: number;
  leftovers: Leftover[];
}

export interface AppUpdate {
  bundleId: string;
  name: string;
  path: string;
  current: string;
  latest: string;
  source: "sparkle" | "appStore" | "homebrew";
  url: string | null;
  installable: boolean;
  notes: string | null;
}

export interface UpdateInstalled {
  name: string;
  from: string;
  to: string;
  txId: string;
}

export interface SystemLeftoverItem {
  path: string;
  bytes: number;
  category: string;
}

// Security and privacy

export interface ThreatReport {
  scanned: number;
  skipped: number;
  unreadable: number;
  threats: { path: string; name: string; rule: string; size: number }[];
  rules: number;
  version: string | null;
  elapsedMs: number;
  cancelled: boolean;
  places: string[];
}

export type ThreatMessage =
  | Tagged<"progress", { phase: "loading" | "listing" | "scanning"; scanned: number; total: number; found: number; current: string }>
  | Tagged<"done", ThreatReport>;

export type Level = "good" | "unknown" | "review" | "risk" | "info";

export interface CheckupRow {
  id: string;
  title: string;
  summary: string;
  settingsUrl: string | null;
  level: Level;
}

export interface Signature {
  trust: "apple" | "adHoc" | "notarized" | "developerId" | "unknown" | "appStore" | "unsigned" | "broken";
  signer: string | null;
  teamId: string | null;
  identifier: string | null;
  level: Level;
  summary: string;
}

export interface StartupItem {
  id: string;
  name: string;
  kind: "agent" | "loginItem" | "daemon";
  scope: "system" | "user";
  developer: string | null;
  program: string | null;
  plist: string | null;
  enabled: boolean;
  signature: Signature | null;
  level: Level;
  summary: string;
}

export interface StartupReport {
  items: StartupItem[];
  loginItemsRead: boolean;
}

export interface BrowserExtension {
  browser: string;
  profiles: string[];
  id: string;
  name: string;
  version: string | null;
  powers: string[];
  allSites: boolean;
  fromStore: boolean;
  path: string;
  level: Level;
  summary: string;
}

export interface PermissionGrant {
  client: string;
  byPath: boolean;
  limited: boolean;
  target: string | null;
  modified: number | null;
  missing: boolean;
  path: string | null;
}

export interface Permissions {
  readable: boolean;
  permissions: { service: string; title: string; what: string; sensitive: boolean; grants: PermissionGrant[] }[];
}

export interface PrivacyTrace {
  id: string;
  owner: string;
  appPath: string | null;
  kind: "history" | "sessions" | "cache" | "autofill" | "cookies" | "recentItems" | "shellHistory";
  label: string;
  note: string;
  parts: { path: string; bytes: number }[];
  bytes: number;
  running: boolean;
  defaultOn: boolean;
}

// Snapshots and history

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

// System status and maintenance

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
  trashItems: { path: string; bytes: number }[];
  recoveryBytes: number;
}

export interface SystemDataExplained {
  parts: { id: string; label: string; path: string; bytes: number | null; what: string; remedy: "managed" | "review" | "developer" | "cleanup" }[];
  measured: number;
  unreadable: number;
  snapshots: TmSnapshot[];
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
  mine: boolean;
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

// Coding agents

export interface TokenCounts {
  input: number;
  output: number;
  cacheRead: number;
  cacheWrite: number;
  thinking: number;
}

export interface AgentDayUsage {
  day: string;
  replies: number;
  tokens: TokenCounts;
}

export interface AgentModelUsage {
  model: string;
  replies: number;
  tokens: TokenCounts;
}

export interface AgentProjectUsage {
  path: string;
  sessions: number;
  replies: number;
  tokens: TokenCounts;
}

export interface AgentUsage {
  sessions: number;
  replies: number;
  tokens: TokenCounts;
  byDay: AgentDayUsage[];
  byModel: AgentModelUsage[];
  byProject: AgentProjectUsage[];
  lastReply: number | null;
}

export interface AgentPlace {
  label: string;
  path: string;
  bytes: number;
  files: number;
  spare: boolean;
  bulky: boolean;
}

export interface Agent {
  id: string;
  name: string;
  bytes: number;
  files: number;
  spare: number;
  places: AgentPlace[];
  lastUsed: number | null;
  appPath: string | null;
  usage: AgentUsage | null;
}

export interface AgentsReport {
  agents: Agent[];
  bytes: number;
  spare: number;
  scannedAt: number;
}

export interface AgentsMessage {
  agent: string;
  filesDone: number;
  filesTotal: number;
}

// Watcher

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
