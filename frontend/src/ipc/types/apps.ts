// The records of the commands for applications.
export interface AppRecord {
  bundleId: string;
  name: string;
  version: string;
  path: string;
  source: "appStore" | "system" | "developerId" | "unknown";
  system: boolean;
  bundleBytes: number;
  lastUsed: number | null;
  /** The identity its path had when listed; absent when it could not be examined. */
  identity?: string;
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
  /** The identity its path had when listed; absent when it could not be examined. */
  identity?: string;
}

export interface AppFootprint {
  bundleBytes: number;
  leftoverBytes: number;
  total: number;
  leftovers: Leftover[];
  teamId: string | null;
  source: AppRecord["source"];
}

// One package version as its package manager names it (a Flatpak app: its id, branch and architecture).
export interface PackageRef {
  name: string;
  version: string;
  architecture: string;
}

// What uninstalling an app through the package manager that installed it takes: "none" when none did (the app
// is removed as files); `refusal` when it may not go ahead; `command` does it by hand.
export interface UninstallPlan {
  manager: "apt" | "flatpak" | "none";
  packages: PackageRef[];
  refusal: string | null;
  command: string | null;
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
  source: "sparkle" | "appStore" | "homebrew" | "apt" | "flatpak";
  url: string | null;
  installable: boolean;
  notes: string | null;
}

// The updates found, and one sentence for each source that did not answer.
export interface UpdatesChecked {
  updates: AppUpdate[];
  problems: string[];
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
