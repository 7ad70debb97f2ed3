// The mock engine's answers for the junk finder.
import type * as T from "../../ipc/types";
import * as F from "../fixtures";
import type { MockState } from "../state";
import type { Channel, Handlers } from "../shared";

export const junkAnswers = (state: MockState): Handlers => ({
  quick_scan: async (a) => {
    const started = Date.now();
    const groups = F.junkGroups(state.gone, state.trashEntries());
    const dev = F.devTools(state.gone);
    // The native progress: five junk folders, three searched sources, then each tool with data in tool order.
    const byKind = (kinds: T.WinKind[]) => groups.filter((g) => kinds.includes(g.kind)).reduce((s, g) => s + g.items.reduce((n, i) => n + i.bytes, 0), 0);
    const steps: [string, number, T.WinKind[]][] = [
      ["User cache files", 0, []], ["Log files", 1, ["caches"]], ["Mail attachments", 2, ["caches", "logs"]],
      ["Mail attachments", 3, ["caches", "logs", "mailAttachments"]], ["Trash", 4, ["caches", "logs", "mailAttachments"]],
      ["App caches", 5, ["caches", "logs", "mailAttachments", "trash"]],
      ["iPhone and iPad backups", 5, ["caches", "logs", "mailAttachments", "trash", "appCaches"]],
      ["Old installers", 5, ["caches", "logs", "mailAttachments", "trash", "appCaches", "deviceBackups"]],
    ];
    const all = byKind(["caches", "logs", "mailAttachments", "trash", "appCaches", "deviceBackups", "installers"]);
    for (const tool of [...dev].sort((x, y) => x.position - y.position)) steps.push([tool.name, 5 + tool.position, []]);
    const cancelled = await state.stream("quick", a.onEvent as Channel, steps.length, 160, (i) => ({
      label: steps[i][0], done: steps[i][1], total: 28, bytes: i >= 8 ? all : byKind(steps[i][2]),
    }));
    const tools = cancelled ? [] : dev.map(({ position: _, ...tool }) => tool);
    const safeJunk = groups.reduce((s, g) => s + g.items.filter((i) => i.safety === "safe").reduce((n, i) => n + i.bytes, 0), 0);
    return {
      groups, bytes: safeJunk + tools.reduce((s, t) => s + t.safeBytes, 0),
      items: groups.reduce((s, g) => s + g.count, 0) + tools.reduce((s, t) => s + t.items.filter((i) => i.safety === "safe").length, 0),
      tookMs: Date.now() - started, cancelled, dev: tools,
    };
  },
  quick_scan_cancel: () => (state.cancelled.add("quick"), null),
});
