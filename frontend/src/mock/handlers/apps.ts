// The mock engine's answers for the applications.
import type * as T from "../../ipc/types";
import * as F from "../fixtures";
import type { MockState } from "../state";
import { engineError, DAY, nowSeconds, type Handlers } from "../shared";

const iconData = (letter: string, colour: string) =>
  `data:image/svg+xml;base64,${btoa(`<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64"><rect width="64" height="64" rx="14" fill="${colour}"/><text x="32" y="42" font-size="30" text-anchor="middle" fill="#fff" font-family="sans-serif">${letter}</text></svg>`)}`;

export const appsAnswers = (state: MockState): Handlers => ({
  apps_list: () => F.APPS.filter((app) => !state.gone(app.path)),
  app_footprint: (a) => {
    const app = a.app as T.AppRecord;
    const leftovers = F.leftoversFor(app).filter((l) => !state.gone(l.path)).sort((x, y) => y.bytes - x.bytes || (x.path < y.path ? -1 : 1));
    const leftoverBytes = leftovers.reduce((s, l) => s + l.bytes, 0);
    const team = app.source === "unknown";
    return { bundleBytes: app.bundleBytes, leftoverBytes, total: app.bundleBytes + leftoverBytes, leftovers, teamId: team ? "MOCK12345" : null, source: team ? "developerId" : app.source };
  },
  app_icon: (a) => {
    const name = String(a.path ?? "").split("/").pop()?.replace(/\.app$/, "") ?? "?";
    return iconData(name.slice(0, 1).toUpperCase(), ["#f07aa6", "#2fd0bb", "#f0b33a", "#6aaef0"][name.length % 4]);
  },
  app_uninstall_plan: (a) => F.uninstallPlanFor(a.app as T.AppRecord),
  app_uninstall: async (a) => {
    const app = a.app as T.AppRecord;
    const plan = F.uninstallPlanFor(app);
    if (plan.manager === "none") throw engineError(`No package manager lists ${app.name} as installed, so nothing was removed.`);
    if (plan.refusal) throw engineError(plan.refusal);
    await state.wait(700);
    state.gonePaths.add(app.path);
    const tx = state.finishTx(state.newTx("applications", `Uninstalled ${app.name}`), plan.packages.map((p, i) => ({
      path: plan.manager === "apt" ? `/var/cache/apt/archives/${p.name}_${p.version.replace(":", "%3a")}_${p.architecture}.deb` : app.path,
      category: app.name, bytesPlanned: 0, disposition: "hold" as const, outcome: "held" as const, bytesDone: 24_000_000 + i * 1_000_000,
      heldAt: `/.Quindle Recovery.noindex/0/mock/${i}/${p.name}`, error: null, reason: "Held in Recovery as a package, so Undo can install it again.",
    })));
    state.transactions.unshift(tx);
    return tx;
  },
  app_is_running: (a) => ["/Applications/Slack.app", "/Applications/Safari.app"].includes(String(a.path)),
  apps_orphans: () =>
    F.ORPHANS.map((o) => {
      const leftovers = o.leftovers.filter((l) => !state.gone(l.path));
      return { ...o, leftovers, bytes: leftovers.reduce((s, l) => s + l.bytes, 0) };
    }).filter((o) => o.leftovers.length > 0),
  apps_updates: () => F.UPDATES.filter((u) => !state.lastRun.has(`update:${u.path}`)),
  apps_updates_checked: () => ({ updates: F.UPDATES.filter((u) => !state.lastRun.has(`update:${u.path}`)), problems: [] }),
  apps_update_install: async (a) => {
    const update = F.UPDATES.find((u) => u.path === a.path && u.installable);
    if (!update) throw engineError("The app's update feed offers nothing Quindle can read.");
    await state.wait(900);
    state.lastRun.set(`update:${update.path}`, nowSeconds());
    const tx = state.finishTx(state.newTx("applications", `Updated ${update.name} from ${update.current} to ${update.latest}`), [
      { path: update.path, category: update.name, bytesPlanned: 0, disposition: "hold", outcome: "held", bytesDone: 190_000_000, heldAt: `${F.HOME}/Library/Application Support/com.quenmarrow.quindle/Recovery.noindex/update/0/${update.name}.app`, error: null, reason: "" },
    ]);
    state.transactions.unshift(tx);
    return { name: update.name, from: update.current, to: update.latest, txId: tx.id };
  },
  files_last_used: (a) => ((a.paths as string[]) ?? []).map((p, i) => (p.endsWith(".app") ? nowSeconds() - (i + 1) * 9 * DAY : null)),
  apps_remove_system_leftovers: (a) => {
    const items = (a.items as T.SystemLeftoverItem[]) ?? [];
    if (items.length === 0) throw engineError("Nothing to move.");
    const refused = items.find((it) => !/^\/Library\/(Application Support|Caches|Preferences|LaunchAgents|LaunchDaemons|PrivilegedHelperTools)\/[^/]/.test(it.path));
    if (refused) throw engineError(`${refused.path} is not an app leftover in /Library. Nothing was changed.`);
    const tx = state.newTx("applications", `${String(a.name)}'s leftovers in /Library`);
    const txItems = items.map<T.TxItem>((it, i) => {
      state.takeAway(tx.id, it.path, true);
      return { path: it.path, category: it.category, bytesPlanned: it.bytes, disposition: "hold", outcome: "held", bytesDone: it.bytes, heldAt: `/.Quindle Recovery.noindex/0/${tx.id}/${i}/${it.path.split("/").pop()}`, error: null, reason: "" };
    });
    state.finishTx(tx, txItems);
    state.transactions.unshift(tx);
    return tx;
  },
});
