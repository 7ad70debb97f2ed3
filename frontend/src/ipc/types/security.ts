// The records of the commands for security and privacy.
import type { Tagged } from "./common";

export interface ThreatReport {
  scanned: number;
  skipped: number;
  unreadable: number;
  /** `identity`: the one the path's own object had when found. */
  threats: { path: string; name: string; rule: string; size: number; identity?: string }[];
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
  /** The identity of the plist's (or entry's) own file when listed. */
  plistIdentity?: string;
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
  /** Why nothing could be read, when it is not the missing Full Disk Access. */
  note: string | null;
}

export interface PrivacyTrace {
  id: string;
  owner: string;
  appPath: string | null;
  kind: "history" | "sessions" | "cache" | "autofill" | "cookies" | "recentItems" | "shellHistory";
  label: string;
  note: string;
  /** `identity`: the one the file or folder had when found. */
  parts: { path: string; bytes: number; identity?: string }[];
  bytes: number;
  running: boolean;
  defaultOn: boolean;
}
