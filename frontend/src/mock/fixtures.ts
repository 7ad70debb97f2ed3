// Made-up records for the mock engine's list commands; shapes follow the native answers.
import type * as T from "../ipc/types";

export const HOME = "/Users/you";
const h = (p: string) => `${HOME}/${p}`;
const day = 86400;

export const volumes = (now: number): T.VolumeInfo[] => [
  { name: "Macintosh HD", mountPoint: "/", fsType: "apfs", total: 994_662_584_320, used: 701_234_567_168, free: 293_428_017_152, purgeable: 12_400_000_000, dev: 16777230, isNetwork: false, isRemovable: false },
  { name: "Travel SSD", mountPoint: "/Volumes/Travel SSD", fsType: "exfat", total: 1_000_202_273_280, used: 412_000_000_000, free: 588_202_273_280, purgeable: 0, dev: 16777236 + (now % 1), isNetwork: false, isRemovable: true },
];

type Place = { label: string; kind: string; icon: string; note: string; items: [string, number, T.Safety][] };

export const JUNK_PLACES: Place[] = [
  { label: "App caches", kind: "appCaches", icon: "box", note: "Apps rebuild these when they need them.", items: [
    ["Library/Caches/com.spotify.client", 1_240_000_000, "safe"], ["Library/Caches/Google", 820_000_000, "safe"], ["Library/Caches/com.apple.Safari", 310_000_000, "review"],
  ] },
  { label: "System caches", kind: "caches", icon: "database", note: "Temporary files macOS makes again.", items: [["Library/Caches/com.apple.bird", 96_000_000, "safe"]] },
  { label: "Logs", kind: "logs", icon: "scroll-text", note: "Records of what apps did. Only useful when something broke.", items: [
    ["Library/Logs/DiagnosticReports", 48_000_000, "safe"], ["Library/Logs/JetBrains", 210_000_000, "safe"],
  ] },
  { label: "Installers", kind: "installers", icon: "package", note: "Disk images you already installed from.", items: [
    ["Downloads/Figma-124.3.dmg", 480_000_000, "review"], ["Downloads/Zoom.pkg", 120_000_000, "review"],
  ] },
  { label: "Device backups", kind: "deviceBackups", icon: "smartphone", note: "Old iPhone and iPad backups.", items: [["Library/Application Support/MobileSync/Backup/00008110-001", 14_300_000_000, "review"]] },
  { label: "Mail attachments", kind: "mailAttachments", icon: "mail", note: "Copies of attachments Mail already keeps on the server.", items: [["Library/Containers/com.apple.mail/Data/Library/Mail Downloads", 640_000_000, "safe"]] },
  { label: "Trash", kind: "trash", icon: "trash-2", note: "Items you already threw away.", items: [[".Trash", 2_100_000_000, "safe"]] },
];

export function junkGroups(gone: (path: string) => boolean): T.JunkGroup[] {
  return JUNK_PLACES.map((place) => {
    const items: T.JunkItem[] = place.items
      .map(([path, bytes, safety]) => ({
        path: h(path), name: path.slice(path.lastIndexOf("/") + 1), bytes, files: Math.max(1, Math.round(bytes / 2e6)), warn: null,
        safety, why: safety === "safe" ? null : "Check it before it goes.", open: false,
      }))
      .filter((item) => !gone(item.path));
    return { slug: place.kind, kind: place.kind, label: place.label, note: place.note, icon: place.icon, bytes: items.reduce((s, i) => s + i.bytes, 0), count: items.length, items };
  }).filter((g) => g.items.length > 0);
}

export function devTools(gone: (path: string) => boolean): T.DevTool[] {
  const items = [
    { path: h("Library/Developer/Xcode/DerivedData"), name: "DerivedData", what: "Build products Xcode makes again.", bytes: 6_800_000_000, safety: "safe" as const, why: null },
    { path: h("Library/Developer/CoreSimulator/Devices"), name: "Simulators", what: "Simulator devices and their data.", bytes: 9_200_000_000, safety: "review" as const, why: "Apps installed in simulators go with them." },
    { path: h(".cache/huggingface"), name: "Model cache", what: "Downloaded machine-learning models.", bytes: 4_100_000_000, safety: "review" as const, why: "Models download again when used." },
  ].filter((i) => !gone(i.path));
  return [{ id: "xcode", name: "Xcode", bytes: items.reduce((s, i) => s + i.bytes, 0), safeBytes: items.filter((i) => i.safety === "safe").reduce((s, i) => s + i.bytes, 0), items }];
}

export const APPS: T.AppRecord[] = [
  { bundleId: "com.figma.Desktop", name: "Figma", version: "124.3.2", path: "/Applications/Figma.app", source: "developerId", system: false, bundleBytes: 512_000_000, lastUsed: 1_716_000_000 },
  { bundleId: "com.spotify.client", name: "Spotify", version: "1.2.40", path: "/Applications/Spotify.app", source: "developerId", system: false, bundleBytes: 384_000_000, lastUsed: 1_717_500_000 },
  { bundleId: "com.apple.dt.Xcode", name: "Xcode", version: "15.4", path: "/Applications/Xcode.app", source: "appStore", system: false, bundleBytes: 12_600_000_000, lastUsed: 1_700_000_000 },
  { bundleId: "com.tinyspeck.slackmacgap", name: "Slack", version: "4.38.125", path: "/Applications/Slack.app", source: "appStore", system: false, bundleBytes: 420_000_000, lastUsed: 1_717_600_000 },
  { bundleId: "org.videolan.vlc", name: "VLC", version: "3.0.20", path: "/Applications/VLC.app", source: "developerId", system: false, bundleBytes: 190_000_000, lastUsed: 1_650_000_000 },
  { bundleId: "com.apple.Safari", name: "Safari", version: "17.5", path: "/Applications/Safari.app", source: "system", system: true, bundleBytes: 28_000_000, lastUsed: 1_717_650_000 },
];

// The native advice for a leftover by the Library folder that holds it.
export function assessmentOf(location: string): T.Leftover["assessment"] {
  const disposable = ["Logs", "Caches", "WebKit", "Cookies", "HTTPStorages", "Saved Application State"];
  if (disposable.includes(location))
    return { tier: "safe", confidence: 98, reason: "Disposable data the app created. Removing it with the app leaves nothing useful behind.", action: "remove", recoverable: true };
  if (location === "Preferences")
    return { tier: "likelySafe", confidence: 94, reason: "The app's own settings. Removed with the app; a reinstall starts fresh.", action: "remove", recoverable: true };
  if (["LaunchAgents", "LaunchDaemons", "PrivilegedHelperTools"].includes(location))
    return { tier: "likelySafe", confidence: 90, reason: "A background helper the app installed. Removing it with the app stops that service.", action: "remove", recoverable: true };
  if (["Containers", "Group Containers", "Application Support"].includes(location))
    return { tier: "review", confidence: 66, reason: "This can hold data you created in the app. Quindle leaves it for you to check first.", action: "review", recoverable: true };
  return { tier: "review", confidence: 60, reason: "Quindle is not certain what this holds, so it leaves it for your review.", action: "review", recoverable: true };
}

export function leftoversFor(app: Pick<T.AppRecord, "bundleId" | "name">): T.Leftover[] {
  const lo = (location: string, path: string, bytes: number, matchedBy: T.Leftover["matchedBy"] = "bundleId", needsAdmin = false): T.Leftover => ({
    path, bytes, location, matchedBy, needsAdmin, assessment: assessmentOf(location),
  });
  return [
    lo("Application Support", h(`Library/Application Support/${app.name}`), 84_000_000, "name"),
    lo("Caches", h(`Library/Caches/${app.bundleId}`), 61_000_000),
    lo("Preferences", h(`Library/Preferences/${app.bundleId}.plist`), 12_288),
    lo("LaunchAgents", `/Library/LaunchAgents/${app.bundleId}.helper.plist`, 4_096, "bundleId", true),
  ];
}

export const ORPHANS: T.OrphanApp[] = [
  { bundleId: "com.adobe.Reader", name: "Reader", bytes: 0, leftovers: [] },
  { bundleId: "us.zoom.xos", name: "Xos", bytes: 0, leftovers: [] },
].map((o) => {
  const leftovers = leftoversFor(o).slice(0, 3).map((l) => ({ ...l, matchedBy: "bundleId" as const,
    path: l.location === "Application Support" ? h(`Library/Application Support/${o.bundleId}`) : l.path }))
    .sort((x, y) => y.bytes - x.bytes);
  return { ...o, leftovers, bytes: leftovers.reduce((s, l) => s + l.bytes, 0) };
});

export const UPDATES: T.AppUpdate[] = [
  { bundleId: "homebrew:firefox", name: "firefox", path: "", current: "125.0.3", latest: "126.0", source: "homebrew", url: null, installable: false, notes: "brew upgrade --cask firefox" },
  { bundleId: "com.tinyspeck.slackmacgap", name: "Slack", path: "/Applications/Slack.app", current: "4.38.125", latest: "4.39.90", source: "appStore", url: "macappstore://apps.apple.com/app/id803453959", installable: false, notes: null },
  { bundleId: "org.videolan.vlc", name: "VLC", path: "/Applications/VLC.app", current: "3.0.20", latest: "3.0.21", source: "sparkle", url: "https://example.invalid/vlc-3.0.21.zip", installable: true, notes: "https://example.invalid/vlc/notes.html" },
];

export const CHECKUP: T.CheckupRow[] = [
  { id: "filevault", title: "FileVault", summary: "Your disk is encrypted.", settingsUrl: "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension", level: "good" },
  { id: "firewall", title: "Firewall", summary: "The firewall is off. Turn it on to refuse unasked connections.", settingsUrl: "x-apple.systempreferences:com.apple.Network-Settings.extension?Firewall", level: "review" },
  { id: "sip", title: "System Integrity Protection", summary: "System files are protected.", settingsUrl: null, level: "good" },
  { id: "gatekeeper", title: "Gatekeeper", summary: "Only apps from the App Store and known developers open.", settingsUrl: null, level: "good" },
];

export const STARTUP: T.StartupItem[] = [
  { id: "agent-1", name: "com.spotify.webhelper", kind: "agent", scope: "user", developer: "Spotify AB", program: "/Applications/Spotify.app/Contents/MacOS/SpotifyWebHelper", plist: h("Library/LaunchAgents/com.spotify.webhelper.plist"), enabled: true, signature: { trust: "developerId", signer: "Spotify AB", teamId: "2FNC3A47ZF", identifier: "com.spotify.webhelper", level: "good", summary: "Signed by Spotify AB." }, level: "good", summary: "Starts Spotify's helper when you log in." },
  { id: "agent-2", name: "com.updater.helper", kind: "agent", scope: "user", developer: null, program: h("Library/Application Support/Updater/helper"), plist: h("Library/LaunchAgents/com.updater.helper.plist"), enabled: true, signature: { trust: "unsigned", signer: null, teamId: null, identifier: null, level: "risk", summary: "Not signed by anyone." }, level: "risk", summary: "An unsigned program that starts at login." },
  { id: "login-1", name: "Slack", kind: "loginItem", scope: "user", developer: "Slack Technologies", program: "/Applications/Slack.app", plist: null, enabled: true, signature: null, level: "info", summary: "Opens when you log in." },
];

export const EXTENSIONS: T.BrowserExtension[] = [
  { browser: "Chrome", profiles: ["Default"], id: "cjpalhdlnbpafiamejdnhcphjbkeiagm", name: "uBlock Origin", version: "1.58.0", powers: ["Read and change all your data on all websites"], allSites: true, fromStore: true, path: h("Library/Application Support/Google/Chrome/Default/Extensions/cjpalhdlnbpafiamejdnhcphjbkeiagm"), level: "info", summary: "From the Chrome Web Store; sees every site." },
  { browser: "Chrome", profiles: ["Default"], id: "abcdefghijklmnopabcdefghijklmnop", name: "PDF Converter Pro", version: "2.1", powers: ["Read your browsing history", "Read and change all your data on all websites"], allSites: true, fromStore: false, path: h("Library/Application Support/Google/Chrome/Default/Extensions/abcdefghijklmnopabcdefghijklmnop"), level: "risk", summary: "Not from the store, and sees every site." },
];

export const PERMISSIONS: T.Permissions = {
  readable: true,
  permissions: [
    { service: "kTCCServiceScreenCapture", title: "Screen Recording", what: "Can see everything on your screen.", sensitive: true, grants: [{ client: "us.zoom.xos", byPath: false, limited: false, target: null, modified: 1_700_000_000, missing: true, path: null }] },
    { service: "kTCCServiceMicrophone", title: "Microphone", what: "Can hear you.", sensitive: true, grants: [{ client: "com.tinyspeck.slackmacgap", byPath: false, limited: false, target: null, modified: 1_710_000_000, missing: false, path: "/Applications/Slack.app" }] },
  ],
};

export function traces(gone: (path: string) => boolean, running: boolean): T.PrivacyTrace[] {
  const t = (id: string, owner: string, kind: T.PrivacyTrace["kind"], label: string, path: string, bytes: number, defaultOn: boolean): T.PrivacyTrace => ({
    id, owner, appPath: owner === "Safari" ? "/Applications/Safari.app" : owner === "Chrome" ? "/Applications/Google Chrome.app" : null,
    kind, label, note: `${label} kept by ${owner}.`, parts: [{ path: h(path), bytes }], bytes, running: running && owner === "Safari", defaultOn,
  });
  return [
    t("safari-history", "Safari", "history", "Browsing history", "Library/Safari/History.db", 24_000_000, true),
    t("safari-cache", "Safari", "cache", "Cache", "Library/Caches/com.apple.Safari/WebKitCache", 180_000_000, true),
    t("chrome-cookies", "Chrome", "cookies", "Cookies", "Library/Application Support/Google/Chrome/Default/Cookies", 3_000_000, false),
    t("recent-items", "macOS", "recentItems", "Recent items", "Library/Application Support/com.apple.sharedfilelist", 200_000, true),
    t("zsh-history", "Terminal", "shellHistory", "Shell history", ".zsh_history", 90_000, false),
  ].filter((trace) => !trace.parts.every((p) => gone(p.path)));
}

export const CLOUD = (gone: (path: string) => boolean): T.CloudFolder[] => [
  { id: "icloud", name: "iCloud Drive", root: h("Library/Mobile Documents/com~apple~CloudDocs"), localBytes: 8_400_000_000, localFiles: 1_240, cloudFiles: 2_980, cloudBytes: 21_000_000_000,
    largest: [["Videos/Wedding.mov", 3_100_000_000], ["Archive/Photos-2019.zip", 1_800_000_000], ["Keynote/Launch.key", 420_000_000]]
      .map(([p, b]) => ({ path: h(`Library/Mobile Documents/com~apple~CloudDocs/${p}`), bytes: b as number, modified: 1_690_000_000 }))
      .filter((f) => !gone(f.path)),
    evictable: true },
  { id: "dropbox", name: "Dropbox — you@example.com", root: h("Library/CloudStorage/Dropbox"), localBytes: 2_100_000_000, localFiles: 410, cloudFiles: 410, cloudBytes: 2_100_000_000, largest: [], evictable: false },
];

export const MAINTENANCE: Omit<T.MaintenanceTask, "lastRun">[] = [
  { id: "dns", title: "Flush DNS cache", summary: "Fixes sites that do not load after a network change.", needsAdmin: true, recommended: true, unavailable: null },
  { id: "snapshots", title: "Thin local snapshots", summary: "Frees space Time Machine keeps on this disk.", needsAdmin: true, recommended: false, unavailable: null },
  { id: "scripts", title: "Run maintenance scripts", summary: "Rotates system logs.", needsAdmin: true, recommended: false, unavailable: null },
  { id: "launchServices", title: "Rebuild Launch Services", summary: "Fixes duplicate apps in Open With.", needsAdmin: false, recommended: true, unavailable: null },
  { id: "quickLook", title: "Reset Quick Look", summary: "Fixes previews that do not show.", needsAdmin: false, recommended: false, unavailable: null },
  { id: "fonts", title: "Clear font caches", summary: "Fixes garbled text.", needsAdmin: true, recommended: false, unavailable: null },
  { id: "mail", title: "Speed up Mail", summary: "Rebuilds Mail's index.", needsAdmin: false, recommended: false, unavailable: "Quit Mail first." },
  { id: "spotlight", title: "Reindex Spotlight", summary: "Fixes searches that miss files.", needsAdmin: true, recommended: false, unavailable: null },
];

export const SYSTEM_DATA = (now: number): T.SystemDataExplained => ({
  parts: [
    { id: "vm", label: "Swap and sleep image", path: "/private/var/vm", bytes: 6_400_000_000, what: "Memory macOS moved to disk.", remedy: "managed" },
    { id: "tm", label: "Local Time Machine snapshots", path: "/", bytes: 18_200_000_000, what: "Backups waiting for your backup disk.", remedy: "review" },
    { id: "sim", label: "Simulator runtimes", path: "/Library/Developer/CoreSimulator", bytes: 11_000_000_000, what: "Runtimes Xcode installed.", remedy: "developer" },
    { id: "logs", label: "System logs", path: "/private/var/log", bytes: null, what: "Records of what macOS did.", remedy: "cleanup" },
  ],
  measured: 35_600_000_000,
  unreadable: 1,
  snapshots: tmSnapshots(now),
});

export const tmSnapshots = (now: number): T.TmSnapshot[] =>
  [0, 1, 2].map((i) => {
    const at = now - i * day - 3600;
    const d = new Date(at * 1000);
    const p = (n: number) => String(n).padStart(2, "0");
    return { name: `com.apple.TimeMachine.${d.getUTCFullYear()}-${p(d.getUTCMonth() + 1)}-${p(d.getUTCDate())}-${p(d.getUTCHours())}0000.local`, date: at };
  });

export function agents(now: number): T.AgentsReport {
  const tokens = (n: number) => ({ input: n * 40, output: n * 9, cacheRead: n * 300, cacheWrite: n * 20, thinking: n * 3 });
  const usage = (replies: number): T.AgentUsage => ({
    sessions: Math.round(replies / 30), replies, tokens: tokens(replies),
    byDay: Array.from({ length: 14 }, (_, i) => ({ day: new Date((now - i * day) * 1000).toISOString().slice(0, 10), replies: Math.round(replies / 20), tokens: tokens(Math.round(replies / 20)) })),
    byModel: [{ model: "claude-sonnet-4", replies: Math.round(replies * 0.8), tokens: tokens(Math.round(replies * 0.8)) }, { model: "claude-opus-4", replies: Math.round(replies * 0.2), tokens: tokens(Math.round(replies * 0.2)) }],
    byProject: [{ path: h("Developer/quill-app"), replies: Math.round(replies * 0.7), tokens: tokens(Math.round(replies * 0.7)) }],
    lastReply: (now - 3600) * 1000,
  });
  const list: T.Agent[] = [
    { id: "claude", name: "Claude Code", bytes: 1_900_000_000, files: 4_210, spare: 600_000_000, places: [{ label: "Sessions", path: h(".claude/projects"), bytes: 1_300_000_000, files: 4_000, spare: 0, bulky: true }, { label: "Cache", path: h(".claude/cache"), bytes: 600_000_000, files: 210, spare: 600_000_000, bulky: false }], lastUsed: (now - 3600) * 1000, appPath: null, usage: usage(2400) },
    { id: "codex", name: "Codex", bytes: 310_000_000, files: 820, spare: 40_000_000, places: [{ label: "Sessions", path: h(".codex/sessions"), bytes: 310_000_000, files: 820, spare: 40_000_000, bulky: false }], lastUsed: (now - 5 * day) * 1000, appPath: null, usage: null },
  ];
  return { agents: list, bytes: list.reduce((s, a) => s + a.bytes, 0), spare: list.reduce((s, a) => s + a.spare, 0), scannedAt: now };
}

export const emptyWatch = (): T.WatchState => ({
  junkAt: null, junkBytes: null, junkAnnounced: null, updatesAt: null, updates: [], updatesAnnounced: [], startupKnown: null,
  newStartup: [], threats: [], downloadsSeen: [], pending: null,
});
