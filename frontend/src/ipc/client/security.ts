// The commands of the threat scan, the checkup, startup items, extensions, permissions and privacy traces.
import type { MessageHandler } from "../channel";
import type * as T from "../types";
import type { Calls } from "./calls";

export const SECURITY_COMMANDS = [
  "security_scan_start", "security_scan_cancel", "security_checkup", "security_startup", "security_extensions",
  "security_permissions", "app_trust", "privacy_traces", "permission_reset", "login_item_remove", "startup_unload",
] as const;

export const securityCommands = ({ call, channel }: Calls) => ({
  securityScanStart: (onMessage: MessageHandler<T.ThreatMessage>, extra: string[] = []) =>
    call<T.ThreatReport>("security_scan_start", { extra, onEvent: channel(onMessage) }),
  securityScanCancel: () => call<null>("security_scan_cancel"),
  securityCheckup: () => call<T.CheckupRow[]>("security_checkup"),
  securityStartup: () => call<T.StartupReport>("security_startup"),
  securityExtensions: () => call<T.BrowserExtension[]>("security_extensions"),
  securityPermissions: () => call<T.Permissions>("security_permissions"),
  appTrust: (path: string) => call<T.Signature>("app_trust", { path }),
  privacyTraces: () => call<T.PrivacyTrace[]>("privacy_traces"),
  permissionReset: (service: string, client: string) => call<null>("permission_reset", { service, client }),
  loginItemRemove: (name: string) => call<null>("login_item_remove", { name }),
  startupUnload: (plist: string) => call<null>("startup_unload", { plist }),
});
