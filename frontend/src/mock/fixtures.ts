// Made-up records for the mock engine's list commands; shapes follow the native answers.
import type * as T from "../ipc/types";
import { changed, snapshotOf, type StoredSnapshot } from "./snapshots";
import { MockTree } from "./tree";

export const HOME = "/Users/you";
const h = (p: string) => `${HOME}/${p}`;
const day = 86400;

export const volumes = (now: number): T.VolumeInfo[] => [
  { name: "Computer", mountPoint: "/", fsType: "ext4", total: 994_662_584_320, used: 701_234_567_168, free: 243_694_887_936, purgeable: 0, dev: 16777230, isNetwork: false, isRemovable: false },
  { name: "Travel SSD", mountPoint: "/Volumes/Travel SSD", fsType: "exfat", total: 1_000_202_273_280, used: 412_000_000_000, free: 588_202_273_280, purgeable: 0, dev: 16777236 + (now % 1), isNetwork: false, isRemovable: true },
];

// The group texts of the junk finder, by kind (the native side's table).
export const GROUP_TEXTS: Record<T.WinKind, { label: string; note: string; icon: string; tier: T.SafetyTier }> = {
  downloads: { label: "Downloads", note: "Check before removing — these are your files.", icon: "arrow-down-circle", tier: "review" },
  caches: { label: "User cache files", note: "Apps rebuild caches as needed.", icon: "history", tier: "safe" },
  simulators: { label: "iOS simulators", note: "Simulators can be recreated in Xcode.", icon: "smartphone", tier: "likelySafe" },
  largeMedia: { label: "Large media", note: "Personal files — review each one.", icon: "film", tier: "review" },
  nodeModules: { label: "node_modules", note: "Restore with your package manager.", icon: "package", tier: "likelySafe" },
  buildArtifacts: { label: "Build artifacts", note: "Rebuilt on the next build.", icon: "boxes", tier: "safe" },
  derivedData: { label: "Xcode data", note: "Xcode regenerates this data.", icon: "hammer", tier: "likelySafe" },
  trash: { label: "Trash", note: "Empty Trash to reclaim.", icon: "trash-2", tier: "safe" },
  packageCaches: { label: "Package caches", note: "Package managers re-download on demand.", icon: "package-open", tier: "safe" },
  logs: { label: "Log files", note: "Diagnostics apps write as they run. Safe to clear.", icon: "file-text", tier: "safe" },
  mailAttachments: { label: "Mail attachments", note: "Copies Mail saved when you opened them. The originals stay in your mail.", icon: "mail", tier: "likelySafe" },
  appCaches: { label: "App caches", note: "Caches apps keep in their own folders. Rebuilt when next used.", icon: "layers", tier: "safe" },
  deviceBackups: { label: "iPhone and iPad backups", note: "Backups of your devices. Remove only ones you no longer need; they are held in Recovery.", icon: "smartphone", tier: "review" },
  installers: { label: "Old installers", note: "Disk images and installers, usually no longer needed once the app is installed.", icon: "disc", tier: "review" },
};

type JunkRow = [path: string, bytes: number, safety: T.Safety, why?: string | null, name?: string, open?: string];
type JunkPlace = { kind: T.WinKind; items: JunkRow[] };

// In the order the quick scan gathers them.
export const JUNK_PLACES: JunkPlace[] = [
  { kind: "caches", items: [
    ["Library/Caches/com.spotify.client", 1_240_000_000, "review", "Can include songs and podcasts saved for offline listening, which download again."],
    ["Library/Caches/Google", 820_000_000, "safe"],
    ["Library/Caches/com.apple.Safari", 310_000_000, "safe", "Pages and images Safari downloads again."],
    ["Library/Caches/com.apple.nsurlsessiond", 96_000_000, "protected", "macOS's own downloads in progress, including system and app updates."],
  ] },
  { kind: "logs", items: [["Library/Logs/DiagnosticReports", 48_000_000, "safe"], ["Library/Logs/Zoom", 12_000_000, "safe"]] },
  { kind: "mailAttachments", items: [["Library/Containers/com.apple.mail/Data/Library/Mail Downloads/B1C2", 640_000_000, "safe"]] },
  { kind: "trash", items: [[".Trash/Old Project.zip", 2_100_000_000, "safe"], [".Trash/.DS_Store", 8_192, "safe"]] },
  { kind: "appCaches", items: [
    ["Library/Application Support/Slack/Cache", 410_000_000, "safe", "Pages and files the app downloads again.", "Slack · Cache"],
    ["Library/Application Support/Google/Chrome/Default/Code Cache", 260_000_000, "protected", "Google Chrome is open. Quit it, then clean this.", "Chrome · Code Cache", "Google Chrome"],
    ["Library/Application Support/Slack/Service Worker/CacheStorage", 180_000_000, "review", "Offline copies of web apps and sites. They download again, but work offline only after that.", "Slack · Offline web data"],
  ] },
  { kind: "deviceBackups", items: [["Library/Application Support/MobileSync/Backup/00008110-001", 14_300_000_000, "review", "A backup of an iPhone or iPad. Only this computer has it; keep the ones you may need to restore.", "Ann's iPhone, backed up 2024-03-02"]] },
  { kind: "installers", items: [["Downloads/Figma-124.3.dmg", 480_000_000, "review", null, "Figma-124.3.dmg"], ["Downloads/Zoom.pkg", 120_000_000, "review", null, "Zoom.pkg"]] },
];

const PROTECTED_GROUP = (items: T.JunkItem[]) => items.filter((i) => i.safety !== "protected").reduce((s, i) => s + i.bytes, 0);

/** The junk groups; `trash` replaces the made-up Trash by the scanned tree's entries when there is one. */
export function junkGroups(gone: (path: string) => boolean, trash: { path: string; bytes: number }[] | null = null): T.JunkGroup[] {
  const groups: T.JunkGroup[] = [];
  for (const place of JUNK_PLACES) {
    const rows: JunkRow[] = place.kind === "trash" && trash
      ? trash.map((e) => [e.path.slice(HOME.length + 1), e.bytes, "safe"] as JunkRow)
      : place.items;
    const items: T.JunkItem[] = rows
      .map(([path, bytes, safety, why = null, name, open]) => ({
        path: h(path), name: name ?? path.slice(path.lastIndexOf("/") + 1), bytes, files: Math.max(1, Math.round(bytes / 2e6)),
        warn: null, safety, why, open: open ?? null,
      }))
      .filter((item) => !gone(item.path))
      .sort((x, y) => y.bytes - x.bytes);
    if (items.length === 0) continue;
    const text = GROUP_TEXTS[place.kind];
    groups.push({ kind: place.kind, slug: place.kind, label: text.label, note: text.note, icon: text.icon,
      bytes: PROTECTED_GROUP(items), count: items.length, items, warn: false });
  }
  return groups.sort((x, y) => y.bytes - x.bytes);
}

type DevRow = [path: string, name: string, what: string, bytes: number, safety: T.Safety, why: string];
const DEV_TOOLS: { id: string; name: string; position: number; items: DevRow[] }[] = [
  { id: "xcode", name: "Xcode", position: 0, items: [
    ["Library/Developer/Xcode/DerivedData/Quill-bxkqzpwmvtcfhdlaeyrjunsgoiqa", "Quill", "Build files", 6_800_000_000, "safe", "Xcode rebuilds it on the next build, which takes longer once."],
    ["Library/Developer/Xcode/iOS DeviceSupport/17.4 (21E219)", "17.4 (21E219)", "iOS device symbols", 3_900_000_000, "safe", "Debug symbols for one iOS version. Xcode copies them again when a device on that version next connects."],
    ["Library/Developer/Xcode/Archives/2024-02-11", "2024-02-11", "Release archives", 1_200_000_000, "review", "Builds you archived to ship. Keep any you may still need to submit, or to symbolicate crash reports from."],
  ] },
  { id: "simulators", name: "Simulators", position: 1, items: [
    ["Library/Developer/CoreSimulator/Devices", "Simulator devices", "Simulator devices", 9_200_000_000, "protected", "Every simulator and the apps installed in it. Remove simulators in Xcode › Window › Devices and Simulators, or run `xcrun simctl delete unavailable`, so Xcode's list stays right."],
    ["Library/Developer/CoreSimulator/Caches", "Simulator caches", "Simulator caches", 640_000_000, "safe", "Rebuilt when a simulator next boots."],
  ] },
  { id: "homebrew", name: "Homebrew", position: 5, items: [
    ["Library/Caches/Homebrew", "Downloaded bottles", "Downloaded bottles", 1_700_000_000, "safe", "Installers for what is already installed. Homebrew fetches them again only to reinstall."],
  ] },
  { id: "docker", name: "Docker", position: 19, items: [
    ["Library/Containers/com.docker.docker/Data/vms/0/data/Docker.raw", "Docker disk image", "Docker disk image", 21_400_000_000, "protected", "Every image, container and volume lives inside this one file; deleting it erases them all. Reclaim space inside it with `docker system prune`, or lower its size in Docker › Settings › Resources."],
  ] },
  { id: "ai", name: "AI models", position: 21, items: [
    [".cache/huggingface/hub/models--openai--whisper-large", "openai/whisper-large", "Hugging Face downloads", 4_100_000_000, "review", "Models and datasets downloaded from Hugging Face. Downloading them again can take hours."],
  ] },
];

/** The developer tools with data, largest first, and the progress position of each. */
export function devTools(gone: (path: string) => boolean): (T.DevTool & { position: number })[] {
  const tools = DEV_TOOLS.map((tool) => {
    const items: T.DevItem[] = tool.items
      .map(([path, name, what, bytes, safety, why]) => ({ path: h(path), name, what, bytes, safety, why }))
      .filter((i) => !gone(i.path))
      .sort((x, y) => y.bytes - x.bytes);
    return { id: tool.id, name: tool.name, position: tool.position, bytes: items.reduce((s, i) => s + i.bytes, 0),
      safeBytes: items.filter((i) => i.safety === "safe").reduce((s, i) => s + i.bytes, 0), items };
  });
  return tools.filter((t) => t.items.length > 0).sort((x, y) => y.bytes - x.bytes);
}

// The easy wins over the mock tree, by the native side's rules for the places the mock home has.
export interface EasyWinNode { id: number; path: string; name: string; kind: number; category: number; alloc: number }

export function easyWins(nodes: EasyWinNode[], rowOf: (id: number) => T.NodeRow, home: string, largeMediaBytes: number, now: number): T.EasyWinGroup[] {
  const order: T.WinKind[] = ["downloads", "caches", "simulators", "largeMedia", "nodeModules", "buildArtifacts", "derivedData", "trash", "packageCaches", "logs", "mailAttachments"];
  const parent = (p: string) => p.slice(0, p.lastIndexOf("/"));
  const found = new Map<T.WinKind, T.NodeRow[]>();
  const taken: string[] = [];
  for (const row of nodes) {
    if (taken.some((t) => row.path.startsWith(`${t}/`))) continue;
    const up = parent(row.path);
    let kind: T.WinKind | null = null;
    if (up === `${home}/Downloads`) kind = "downloads";
    else if (up === `${home}/Library/Caches` || up === `${home}/.cache`) kind = "caches";
    else if (up === `${home}/Library/Logs`) kind = "logs";
    else if (row.kind === 0 && row.alloc >= largeMediaBytes && [0, 1, 3].includes(row.category)) kind = "largeMedia";
    else if (row.kind === 1 && row.name === "node_modules") kind = "nodeModules";
    else if (row.kind === 1 && row.path === `${home}/.Trash`) kind = "trash";
    if (!kind) continue;
    taken.push(row.path);
    found.set(kind, [...(found.get(kind) ?? []), rowOf(row.id)]);
  }
  const advice = (kind: T.WinKind, row: T.NodeRow): T.Assessment => {
    const age = Math.max(0, Math.floor((now - row.mtime) / 86400));
    const review = 62 + Math.min(Math.floor(age / 60), 10);
    if (kind === "downloads") return { tier: "review", confidence: review, reason: "These are files you downloaded. Some are spent installers, some you may still want — so Quindle leaves the choice to you.", action: "review", recoverable: true };
    if (kind === "largeMedia") return { tier: "review", confidence: review, reason: "Large media is usually personal. Quindle surfaces it to reclaim space, but never removes it for you.", action: "review", recoverable: true };
    if (kind === "nodeModules") return { tier: "likelySafe", confidence: 92, reason: "Your package manager restores this from a lock file. Removing it means a reinstall, not a loss.", action: "remove", recoverable: true };
    return { tier: "safe", confidence: 99, reason: "This is disposable data your computer rebuilds on demand. Removing it frees space and changes nothing you would notice.", action: "remove", recoverable: true };
  };
  return order.filter((k) => found.has(k)).map((kind) => {
    const items = [...found.get(kind)!].sort((x, y) => y.alloc - x.alloc);
    const text = GROUP_TEXTS[kind];
    return { kind, slug: kind, label: text.label, note: text.note, icon: text.icon, bytes: items.reduce((s, i) => s + i.alloc, 0),
      count: items.length, items: items.slice(0, 2000).map((row) => ({ ...row, assessment: advice(kind, row) })), tier: text.tier, warn: kind === "derivedData" };
  });
}

export function smartCare(groups: T.EasyWinGroup[]): T.SmartCare {
  const rank: Record<T.SafetyTier, number> = { safe: 0, likelySafe: 1, review: 2, sensitive: 3 };
  const out: T.SmartCare = { recoverableBytes: 0, reviewBytes: 0, totalItems: 0, recommended: [], review: [] };
  for (const g of groups) {
    if (g.items.length === 0) continue;
    out.totalItems += g.items.length;
    const rec = g.items.filter((i) => rank[i.assessment.tier] <= 1);
    const rev = g.items.filter((i) => rank[i.assessment.tier] > 1);
    const card = (items: T.EasyWinItem[], tier: T.SafetyTier): T.CareCard =>
      ({ kind: g.kind, slug: g.slug, label: g.label, icon: g.icon, bytes: items.reduce((s, i) => s + i.alloc, 0), count: items.length, tier });
    if (rec.length) {
      out.recommended.push(card(rec, g.tier));
      out.recoverableBytes += out.recommended[out.recommended.length - 1].bytes;
    }
    if (rev.length) {
      const tier = rev.some((i) => i.assessment.tier === "sensitive") ? "sensitive" : "review";
      out.review.push(card(rev, tier));
      out.reviewBytes += out.review[out.review.length - 1].bytes;
    }
  }
  out.recommended.sort((x, y) => y.bytes - x.bytes);
  out.review.sort((x, y) => y.bytes - x.bytes);
  return out;
}

export const APPS: T.AppRecord[] = [
  { bundleId: "com.figma.Desktop", name: "Figma", version: "124.3.2", path: "/Applications/Figma.app", source: "developerId", system: false, bundleBytes: 512_000_000, lastUsed: 1_716_000_000 },
  { bundleId: "com.spotify.client", name: "Spotify", version: "1.2.40", path: "/Applications/Spotify.app", source: "developerId", system: false, bundleBytes: 384_000_000, lastUsed: 1_717_500_000 },
  { bundleId: "com.apple.dt.Xcode", name: "Xcode", version: "15.4", path: "/Applications/Xcode.app", source: "appStore", system: false, bundleBytes: 12_600_000_000, lastUsed: 1_700_000_000 },
  { bundleId: "com.tinyspeck.slackmacgap", name: "Slack", version: "4.38.125", path: "/Applications/Slack.app", source: "appStore", system: false, bundleBytes: 420_000_000, lastUsed: 1_717_600_000 },
  { bundleId: "org.videolan.vlc", name: "VLC", version: "3.0.20", path: "/Applications/VLC.app", source: "developerId", system: false, bundleBytes: 190_000_000, lastUsed: 1_650_000_000 },
  { bundleId: "com.apple.Safari", name: "Safari", version: "17.5", path: "/Applications/Safari.app", source: "system", system: true, bundleBytes: 28_000_000, lastUsed: 1_717_650_000 },
  { bundleId: "org.inkscape.Inkscape", name: "Inkscape", version: "1.2.2-2+b1", path: "/usr/share/applications/org.inkscape.Inkscape.desktop", source: "system", system: false, bundleBytes: 214_000_000, lastUsed: 1_712_000_000 },
  { bundleId: "org.gnome.Maps", name: "Maps", version: "43.4", path: `${HOME}/.local/share/flatpak/app/org.gnome.Maps`, source: "appStore", system: false, bundleBytes: 58_000_000, lastUsed: 1_690_000_000 },
];

// What the package manager's uninstall of a mock app takes: Inkscape's own two packages through apt, Maps through
// Flatpak, anything else none.
export function uninstallPlanFor(app: T.AppRecord): T.UninstallPlan {
  if (app.bundleId === "org.inkscape.Inkscape")
    return { manager: "apt", refusal: null, command: "sudo apt remove inkscape", packages: [
      { name: "inkscape", version: "1.2.2-2+b1", architecture: "amd64" }, { name: "inkscape-data", version: "1.2.2-2", architecture: "all" }] };
  if (app.bundleId === "org.gnome.Maps")
    return { manager: "flatpak", refusal: null, command: "flatpak uninstall --user org.gnome.Maps", packages: [
      { name: "org.gnome.Maps", version: "stable", architecture: "x86_64" }] };
  return { manager: "none", packages: [], refusal: null, command: null };
}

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
  { bundleId: "chromium", name: "Chromium Web Browser", path: "/usr/share/applications/chromium.desktop", current: "156.0.8078.149-1~deb12u1", latest: "157.0.7151.55-1~deb12u1", source: "apt", url: null, installable: true, notes: "sudo apt install --only-upgrade chromium" },
  { bundleId: "homebrew:firefox", name: "firefox", path: "", current: "125.0.3", latest: "126.0", source: "homebrew", url: null, installable: false, notes: "brew upgrade --cask firefox" },
  { bundleId: "com.tinyspeck.slackmacgap", name: "Slack", path: "/Applications/Slack.app", current: "4.38.125", latest: "4.39.90", source: "appStore", url: "macappstore://apps.apple.com/app/id803453959", installable: false, notes: null },
  { bundleId: "org.videolan.vlc", name: "VLC", path: "/Applications/VLC.app", current: "3.0.20", latest: "3.0.21", source: "sparkle", url: "https://example.invalid/vlc-3.0.21.zip", installable: true, notes: "https://example.invalid/vlc/notes.html" },
];

export const CHECKUP: T.CheckupRow[] = [
  { id: "sip", title: "System integrity", level: "good", summary: "On. Secure Boot lets only a signed kernel start.", settingsUrl: null },
  { id: "gatekeeper", title: "App confinement", level: "good", summary: "On. AppArmor confines the programs it has profiles for.", settingsUrl: null },
  { id: "filevault", title: "Disk encryption", level: "good", summary: "On. The disk is encrypted, so a lost computer keeps its secrets.", settingsUrl: null },
  { id: "firewall", title: "Firewall", level: "review", summary: "Off. Turning it on refuses incoming connections that apps did not ask for.", settingsUrl: "sudo ufw enable" },
  { id: "xprotect", title: "Malware signatures", level: "good", summary: "Current. Quindle's malware signatures, version 2.2.0, updated 6 days ago.", settingsUrl: null },
  { id: "updates", title: "Security updates", level: "good", summary: "Security updates install by themselves.", settingsUrl: null },
];

const packaged = (pkg: string, signer: string, identifier: string): T.Signature =>
  ({ trust: "developerId", signer, teamId: null, identifier, level: "good", summary: `From ${signer}, in the package ${pkg}.` });
export const STARTUP: T.StartupItem[] = [
  { id: h("Library/LaunchAgents/com.updater.helper.plist"), name: "com.updater.helper", kind: "agent", scope: "user", developer: null, program: h(".local/share/updater/helper"), plist: h("Library/LaunchAgents/com.updater.helper.plist"), enabled: true, signature: { trust: "unsigned", signer: null, teamId: null, identifier: null, level: "review", summary: "Not signed, so nothing says who made it." }, level: "risk", summary: "Runs a program from a hidden folder, where apps do not normally live." },
  { id: "/Library/LaunchDaemons/com.vendor.tool.plist", name: "com.vendor.tool", kind: "daemon", scope: "system", developer: null, program: "/Applications/Gone.app/Contents/MacOS/Gone", plist: "/Library/LaunchDaemons/com.vendor.tool.plist", enabled: false, signature: null, level: "review", summary: "Runs Gone, which is no longer on this computer. A leftover from something removed, and safe to remove." },
  { id: h("Library/LaunchAgents/com.spotify.webhelper.plist"), name: "com.spotify.webhelper", kind: "agent", scope: "user", developer: "Spotify AB", program: "/Applications/Spotify.app/Contents/MacOS/SpotifyWebHelper", plist: h("Library/LaunchAgents/com.spotify.webhelper.plist"), enabled: true, signature: packaged("spotify-client", "Spotify AB", "com.spotify.webhelper"), level: "good", summary: "From Spotify AB, in the package spotify-client." },
  { id: "/etc/xdg/autostart/at-spi-dbus-bus.desktop", name: "AT-SPI D-Bus Bus", kind: "loginItem", scope: "system", developer: "at-spi2-core", program: "/usr/libexec/at-spi-bus-launcher", plist: "/etc/xdg/autostart/at-spi-dbus-bus.desktop", enabled: true, signature: packaged("at-spi2-core", "Debian", "at-spi2-core"), level: "good", summary: "Part of Debian, from the package at-spi2-core." },
  { id: h(".config/autostart/tracker-miner.desktop"), name: "Tracker File Miner", kind: "loginItem", scope: "user", developer: "tracker-miners", program: "/usr/libexec/tracker-miner-fs-3", plist: h(".config/autostart/tracker-miner.desktop"), enabled: false, signature: packaged("tracker-miners", "Debian", "tracker-miners"), level: "good", summary: "Part of Debian, from the package tracker-miners." },
  { id: "btm:com.tinyspeck.slackmacgap", name: "Slack", kind: "loginItem", scope: "user", developer: "Slack Technologies", program: "/Applications/Slack.app", plist: null, enabled: true, signature: packaged("slack-desktop", "Slack Technologies, Inc.", "com.tinyspeck.slackmacgap"), level: "good", summary: "From Slack Technologies, Inc., in the package slack-desktop." },
];

export const EXTENSIONS: T.BrowserExtension[] = [
  { browser: "Chrome", profiles: ["Personal"], id: "abcdefghijklmnopabcdefghijklmnop", name: "PDF Converter Pro", version: "2.1", powers: ["Read and change every site you visit", "Read your browsing history"], allSites: true, fromStore: false, path: h(".config/google-chrome/Default/Extensions/abcdefghijklmnopabcdefghijklmnop/2.1_0"), level: "risk", summary: "Installed from outside a web store, and can read and change every site you visit." },
  { browser: "Chrome", profiles: ["Personal", "Work"], id: "cjpalhdlnbpafiamejdnhcphjbkeiagm", name: "uBlock Origin", version: "1.58.0", powers: ["Read and change every site you visit", "Change web traffic", "See your open tabs"], allSites: true, fromStore: true, path: h(".config/google-chrome/Default/Extensions/cjpalhdlnbpafiamejdnhcphjbkeiagm/1.58.0_0"), level: "review", summary: "Can read and change every site you visit, and more besides. Keep it only if you use it." },
  { browser: "Firefox", profiles: ["default-release"], id: "reader@example.org", name: "Reader View Plus", version: null, powers: ["See your open tabs"], allSites: false, fromStore: true, path: h(".mozilla/firefox/x1.default-release/extensions/reader@example.org.xpi"), level: "info", summary: "See your open tabs." },
];

export const PERMISSIONS: T.Permissions = {
  readable: true,
  note: null,
  permissions: [
    { service: "kTCCServiceScreenCapture", title: "Screen recording", what: "Can see everything on screen.", sensitive: true, grants: [{ client: "us.zoom.xos", byPath: false, limited: false, target: null, modified: 1_700_000_000, missing: false, path: "/Applications/zoom.us.app" }] },
    { service: "kTCCServiceCamera", title: "Camera", what: "Can use the camera.", sensitive: true, grants: [
      { client: "/usr/local/bin/ffmpeg", byPath: true, limited: false, target: null, modified: 1_705_000_000, missing: false, path: "/usr/local/bin/ffmpeg" },
      { client: "us.zoom.xos", byPath: false, limited: false, target: null, modified: 1_700_000_000, missing: false, path: "/Applications/zoom.us.app" }] },
    { service: "kTCCServiceMicrophone", title: "Microphone", what: "Can listen through the microphone.", sensitive: true, grants: [{ client: "com.tinyspeck.slackmacgap", byPath: false, limited: false, target: null, modified: 1_710_000_000, missing: false, path: "/Applications/Slack.app" }] },
    { service: "kTCCServiceAddressBook", title: "Contacts", what: "Can read your contacts.", sensitive: false, grants: [{ client: "com.tinyspeck.slackmacgap", byPath: false, limited: true, target: null, modified: 1_710_000_000, missing: false, path: "/Applications/Slack.app" }] },
  ],
};

export const THREATS = [
  { path: h("Downloads/invoice-viewer.sh"), name: "Eicar", rule: "EICAR_Test_String", size: 1_214 },
  { path: h(".local/share/updater/helper"), name: "Xmrig", rule: "XMRig_CoinMiner", size: 2_416_640 },
];

const KIND_TEXT: Record<T.PrivacyTrace["kind"], [label: string, note: string, defaultOn: boolean]> = {
  history: ["Browsing history", "Pages you visited and the list of what you downloaded. The files you downloaded stay.", true],
  cookies: ["Cookies", "Clearing cookies signs you out of websites.", false],
  cache: ["Cache", "Copies of pages and images. Fetched again when you next visit.", true],
  autofill: ["Autofill form history", "Text you typed into forms, offered back as suggestions. Saved passwords are not touched.", true],
  sessions: ["Saved tabs and windows", "The tabs and windows the browser reopens next time.", false],
  recentItems: ["Recent items lists", "The files your desktop lists as recently used.", true],
  shellHistory: ["Terminal command history", "Commands you typed in Terminal. Your shell starts a fresh history.", false],
};

export function traces(gone: (path: string) => boolean, firefoxRunning: boolean): T.PrivacyTrace[] {
  const t = (prefix: string, owner: string, appPath: string | null, kind: T.PrivacyTrace["kind"], parts: [string, number][], running = false): T.PrivacyTrace => {
    const [label, note, defaultOn] = KIND_TEXT[kind];
    const kept = parts.map(([p, bytes]) => ({ path: h(p), bytes })).filter((p) => !gone(p.path));
    return { id: `${prefix}:${kind}`, owner, appPath, kind, label, note, parts: kept, bytes: kept.reduce((n, p) => n + p.bytes, 0), running, defaultOn };
  };
  const chrome = "/opt/google/chrome";
  const firefox = "/usr/lib/firefox-esr";
  return [
    t("chrome", "Google Chrome", chrome, "history", [[".config/google-chrome/Default/History", 24_000_000], [".config/google-chrome/Default/Visited Links", 1_200_000]]),
    t("chrome", "Google Chrome", chrome, "cookies", [[".config/google-chrome/Default/Cookies", 3_000_000]]),
    t("chrome", "Google Chrome", chrome, "cache", [[".config/google-chrome/Default/Code Cache", 96_000_000], [".cache/google-chrome", 412_000_000]]),
    t("chrome", "Google Chrome", chrome, "autofill", [[".config/google-chrome/Default/Web Data", 880_000]]),
    t("firefox", "Firefox", firefox, "cookies", [[".mozilla/firefox/x1.default-release/cookies.sqlite", 1_100_000]], firefoxRunning),
    t("firefox", "Firefox", firefox, "cache", [[".cache/mozilla/firefox", 150_000_000]], firefoxRunning),
    t("macos", "Desktop", null, "recentItems", [[".local/share/recently-used.xbel", 200_000]]),
    t("shell", "Terminal", null, "shellHistory", [[".bash_history", 90_000]]),
  ].filter((trace) => trace.parts.length > 0);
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
  { id: "snapshots", title: "Thin local snapshots", summary: "Frees space old snapper snapshots keep on this disk.", needsAdmin: true, recommended: false, unavailable: null },
  { id: "scripts", title: "Run maintenance scripts", summary: "Rotates system logs.", needsAdmin: true, recommended: false, unavailable: null },
  { id: "launchServices", title: "Rebuild app and file type lists", summary: "Fixes duplicate apps in Open With.", needsAdmin: false, recommended: true, unavailable: null },
  { id: "quickLook", title: "Reset thumbnails", summary: "Fixes previews that do not show.", needsAdmin: false, recommended: false, unavailable: null },
  { id: "fonts", title: "Clear font caches", summary: "Fixes garbled text.", needsAdmin: false, recommended: false, unavailable: null },
  { id: "mail", title: "Speed up Thunderbird", summary: "Compacts Thunderbird's message index.", needsAdmin: false, recommended: false, unavailable: "Quit Thunderbird first." },
  { id: "spotlight", title: "Reindex desktop search", summary: "Fixes searches that miss files.", needsAdmin: false, recommended: false, unavailable: null },
];

export const SYSTEM_DATA = (now: number): T.SystemDataExplained => ({
  parts: [
    { id: "vm", label: "Swap and sleep image", path: "/private/var/vm", bytes: 6_400_000_000, what: "Memory the system moved to disk.", remedy: "managed" },
    { id: "journal", label: "System journal", path: "/var/log/journal", bytes: 2_200_000_000, what: "What the system and its services logged.", remedy: "managed" },
    { id: "sim", label: "Simulator runtimes", path: "/Library/Developer/CoreSimulator", bytes: 11_000_000_000, what: "Runtimes Xcode installed.", remedy: "developer" },
    { id: "logs", label: "System logs", path: "/private/var/log", bytes: null, what: "Records of what the system did.", remedy: "cleanup" },
  ],
  measured: 35_600_000_000,
  unreadable: 1,
  snapshots: tmSnapshots(now),
  timeMachine: true,
});

export const tmSnapshots = (now: number): T.TmSnapshot[] =>
  [0, 1, 2].map((i) => {
    const at = now - i * day - 3600;
    const d = new Date(at * 1000);
    const p = (n: number) => String(n).padStart(2, "0");
    return { name: `com.apple.TimeMachine.${d.getUTCFullYear()}-${p(d.getUTCMonth() + 1)}-${p(d.getUTCDate())}-${p(d.getUTCHours())}0000.local`, date: at };
  });

export function agents(now: number): T.AgentsReport {
  const tokens = (n: number): T.TokenCounts => ({ input: n * 40, output: n * 9, cacheRead: n * 300, cacheWrite: n * 20, thinking: n * 3 });
  const dayKey = (i: number) => new Date((now - i * day) * 1000).toISOString().slice(0, 10);
  const usage = (replies: number, days: number, models: [string, number][], projects: [string, number][]): T.AgentUsage => ({
    sessions: Math.round(replies / 30), replies, tokens: tokens(replies),
    // Ascending day keys, as the native side sends them.
    byDay: Array.from({ length: days }, (_, i) => {
      const n = Math.round((replies / days) * (0.4 + ((i * 37) % 11) / 8));
      return { day: dayKey(days - 1 - i), replies: n, tokens: tokens(n) };
    }),
    byModel: models.map(([model, share]) => ({ model, replies: Math.round(replies * share), tokens: tokens(Math.round(replies * share)) })),
    byProject: projects.map(([path, share]) => ({ path, sessions: Math.max(1, Math.round((replies * share) / 30)), replies: Math.round(replies * share), tokens: tokens(Math.round(replies * share)) })),
    lastReply: (now - 3600) * 1000,
  });
  const place = (label: string, path: string, bytes: number, files: number, spare = false, bulky = false): T.AgentPlace =>
    ({ label, path, bytes, files, spare, bulky });
  const agent = (id: string, name: string, places: T.AgentPlace[], lastUsed: number | null, appPath: string | null, use: T.AgentUsage | null): T.Agent => ({
    id, name, places, lastUsed, appPath, usage: use,
    bytes: places.reduce((s, p) => s + p.bytes, 0), files: places.reduce((s, p) => s + p.files, 0),
    spare: places.reduce((s, p) => s + (p.spare ? p.bytes : 0), 0),
  });
  const list: T.Agent[] = [
    agent("claude-desktop", "Claude", [
      place("local-agent-mode-sessions", h("Library/Application Support/Claude/local-agent-mode-sessions"), 2_400_000_000, 1_200, false, true),
      place("Cache", h("Library/Application Support/Claude/Cache"), 310_000_000, 2_100, true),
      place("Settings", h("Library/Application Support/Claude"), 2_000_000, 14),
    ], (now - 2 * day) * 1000, "/Applications/Claude.app", null),
    agent("claude-code", "Claude Code", [
      place("Sessions", h(".claude/projects"), 1_300_000_000, 4_000),
      place("File history", h(".claude/file-history"), 240_000_000, 9_800),
      place("shell-snapshots", h(".claude/shell-snapshots"), 60_000_000, 210, true),
      place("Settings", h(".claude"), 90_000, 6),
    ], (now - 3600) * 1000, null, usage(2400, 34, [["claude-sonnet-4-5", 0.7], ["claude-opus-4-1", 0.25], ["claude-haiku-4-5", 0.05]],
      [[h("Developer/quill-app"), 0.55], [h("Developer/very/deeply/nested/folder/of/projects/with-a-long-name/frontend"), 0.3], ["/srv/build", 0.15]])),
    agent("cursor", "Cursor", [
      place("Settings and workspaces", h("Library/Application Support/Cursor/User"), 420_000_000, 3_300),
      place("CachedData", h("Library/Application Support/Cursor/CachedData"), 180_000_000, 640, true),
      place("extensions", h(".cursor/extensions"), 150_000_000, 12_000),
    ], (now - 5 * day) * 1000, "/Applications/Cursor.app", null),
    agent("codex", "Codex", [
      place("Sessions", h(".codex/sessions"), 310_000_000, 820),
      place("log", h(".codex/log"), 40_000_000, 12, true),
    ], (now - 5 * day) * 1000, null, usage(600, 9, [["gpt-5-codex", 0.8], ["gpt-5", 0.2]], [[h("Developer/quill-app"), 1]])),
  ];
  return { agents: list, bytes: list.reduce((s, a) => s + a.bytes, 0), spare: list.reduce((s, a) => s + a.spare, 0), scannedAt: now * 1000 };
}

export const emptyWatch = (): T.WatchState => ({
  junkAt: null, junkBytes: null, junkAnnounced: null, updatesAt: null, updates: [], updatesAnnounced: [], startupKnown: null,
  newStartup: [], threats: [], downloadsSeen: [], pending: null,
});

// ---- Storage History: three saved scans of the home folder (the oldest pinned) and one of a drive ----
export function snapshotHistory(now: number): StoredSnapshot[] {
  const base = snapshotOf(new MockTree(HOME, now - 20 * day, 7), 1, now - 20 * day + 5);
  base.meta.pinned = true;
  const middle = changed(base, 2, now - 9 * day, {
    grow: { Movies: 3_100_000_000, "Library/Caches": 1_400_000_000, Downloads: -2_200_000_000, "Developer/quill-app/node_modules": 650_000_000 },
    added: { "Movies/Exports": 800_000_000 },
  });
  const recent = changed(middle, 3, now - 2 * day, {
    grow: { "Library/Developer/CoreSimulator": 4_200_000_000, "Library/Caches": -900_000_000, "Pictures/Screenshots": 120_000_000 },
    gone: ["Developer/notes-web"],
    added: { "Documents/Scans": 320_000_000 },
  });
  const drive = snapshotOf(new MockTree("/Volumes/Archive", now - 5 * day, 11), 4, now - 5 * day + 5);
  return [base, middle, drive, recent];
}
