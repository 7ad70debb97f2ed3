// The mock engine's answers for the threat scan, checkup, startup items, extensions, permissions and privacy traces.
import type * as T from "../../ipc/types";
import * as F from "../fixtures";
import type { MockState } from "../state";
import { engineError, type Channel, type Handlers } from "../shared";

export const securityAnswers = (state: MockState): Handlers => ({
  security_scan_start: async (a) => {
    const channel = a.onEvent as Channel | undefined;
    const phases = ["loading", "listing", "scanning", "scanning", "scanning", "scanning"] as const;
    const cancelled = await state.stream("security", channel, phases.length, 220, (i) => ({
      event: "progress", data: { phase: phases[i], scanned: phases[i] === "scanning" ? (i - 1) * 500 : 0, total: phases[i] === "scanning" ? 2000 : 0, found: 0, current: phases[i] === "loading" ? "" : `/Applications/${F.APPS[i % F.APPS.length].name}.app/Contents/MacOS/${F.APPS[i % F.APPS.length].name}` },
    }));
    const threats = F.THREATS.filter((t) => !state.gone(t.path));
    const report: T.ThreatReport = { scanned: 2000, skipped: 12, unreadable: 3, threats, rules: 7, version: "2.2.0", elapsedMs: 1320, cancelled, places: ["/opt", `${F.HOME}/Downloads`, `${F.HOME}/Desktop`, `${F.HOME}/.local/share`, `${F.HOME}/.config/autostart`, "/usr/local/share", "/usr/local/bin", "/dev/shm", "/tmp", "/var/tmp"] };
    channel?.onmessage({ event: "done", data: report });
    return report;
  },
  security_scan_cancel: () => (state.cancelled.add("security"), null),
  security_checkup: () => F.CHECKUP,
  security_startup: () => ({ items: F.STARTUP.filter((s) => !state.gone(s.plist ?? s.name)), loginItemsRead: false }),
  security_extensions: () => F.EXTENSIONS.filter((e) => !state.gone(e.path)),
  security_permissions: () => F.PERMISSIONS,
  app_trust: (a) => (String(a.path).startsWith("/System")
    ? { trust: "apple", signer: null, teamId: null, identifier: "com.apple.mock", level: "good", summary: "Part of Debian, from the package mock-base." }
    : { trust: "developerId", signer: "Mock Developer", teamId: "MOCK12345", identifier: "com.example.mock", level: "good", summary: "Signed by Mock Developer." }),
  privacy_traces: () => F.traces(state.gone, state.firefoxReads++ === 0),
  permission_reset: (a) => {
    const service = String(a.service ?? "").replace(/^kTCCService/, "");
    const client = String(a.client ?? "");
    const plain = /^[A-Za-z0-9][A-Za-z0-9._-]*$/;
    if (!plain.test(service) || !plain.test(client)) throw engineError("That permission cannot be reset here.");
    return null;
  },
  login_item_remove: (a) => (state.gonePaths.add(String(a.name)), null),
  startup_unload: (a) => {
    const plist = String(a.plist ?? "");
    if (!plist.startsWith(`${F.HOME}/Library/LaunchAgents/`)) throw engineError("Only your own startup items can be removed here. The others belong to the system.");
    // The agent stops; its property list stays where it is (the page then holds it in Recovery).
    return null;
  },
});
