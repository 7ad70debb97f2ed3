// The platform services the page uses directly. Each wrapper is its own chunk, loaded on first use,
// and every call is guarded: a refusal or failure leaves the page as it was.
import { transport } from "./transport";
// The one source of the maker's site and support address: the native opener's scope is built from it too.
import maker from "../maker.json";

export const SITE_ORIGIN: string = maker.site;
export const SUPPORT_ADDRESS: string = maker.support;

/** Runs one service call; a failure is swallowed and gives `fallback`. */
export async function guarded<R>(run: () => Promise<R>, fallback: R): Promise<R> {
  try {
    return await run();
  } catch {
    return fallback;
  }
}

/** Opens an address in the browser or mail program; false when the opener refused or failed. */
export async function openExternal(address: string): Promise<boolean> {
  if (transport.inShell) {
    return guarded(async () => {
      await (await import("./plugins/opener")).openUrl(address);
      return true;
    }, false);
  }
  if (typeof window !== "undefined") window.open(address, "_blank", "noopener,noreferrer");
  return true;
}

/** The maker's product pages for Quindle, followed by `path` (for example "/help"). */
export const openSite = (path = "") => openExternal(`${SITE_ORIGIN}/products/quindle${path}`);

export const mailSupport = (subject = "Quindle") =>
  openExternal(`mailto:${SUPPORT_ADDRESS}?subject=${encodeURIComponent(subject)}`);

/** Whether this system opens `address`: it has no handler for System Settings addresses, so a control whose only
 * action is opening one is left out rather than left to do nothing. */
export const settingsPaneOpens = (address: string): boolean => !address.startsWith("x-apple.systempreferences:");

/** The address of this page as the window `label` ("settings"): a page opened there polls as that window. */
export function windowAddress(label: string, at: { pathname: string; search: string } = location): string {
  const params = new URLSearchParams(at.search);
  params.set("w", label);
  return `${at.pathname}?${params}#${label}`;
}

/** A System Settings address; only inside the shell. */
export async function openSettingsPane(address: string): Promise<void> {
  if (!transport.inShell) return;
  await guarded(async () => (await import("./plugins/opener")).openUrl(address), null);
}

/** Shows the path in the file manager; only inside the shell. */
export async function revealPath(path: string): Promise<void> {
  if (!transport.inShell) return;
  await guarded(async () => (await import("./plugins/opener")).revealItem(path), null);
}

export async function setWindowBackground(color: string): Promise<void> {
  if (!transport.inShell) return;
  await guarded(async () => (await import("./plugins/window")).setBackgroundColor(color), null);
}

export async function startWindowDrag(): Promise<void> {
  if (!transport.inShell) return;
  await guarded(async () => (await import("./plugins/window")).startDragging(), null);
}

/** Posts a system notification, asking for permission the first time. */
export async function notify(title: string, body?: string): Promise<void> {
  if (!transport.inShell) return;
  await guarded(async () => {
    const service = await import("./plugins/notification");
    let granted = await service.isPermissionGranted();
    if (!granted) granted = (await service.requestPermission()) === "granted";
    if (granted) await service.notify(title, body);
  }, undefined);
}

/** The folder picker; null when cancelled or outside the shell. */
export async function chooseFolder(title: string): Promise<string | null> {
  if (!transport.inShell) return null;
  return guarded(async () => {
    const picked = await (await import("./plugins/dialog")).open({ title, directory: true, multiple: false });
    return typeof picked === "string" ? picked : null;
  }, null);
}

export async function relaunch(): Promise<void> {
  if (!transport.inShell) return;
  await guarded(async () => (await import("./plugins/process")).relaunch(), null);
}

/** The self-update service, loaded on demand; null outside the shell. */
export async function updater() {
  return transport.inShell ? import("./plugins/updater") : null;
}

/** The key-value store service, loaded on demand; null outside the shell. */
export async function keyValueStore() {
  return transport.inShell ? import("./plugins/store") : null;
}
