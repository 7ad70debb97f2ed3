// The mock engine's answers for the watcher.
import type { MockState } from "../state";
import type { Handlers } from "../shared";

export const watchAnswers = (state: MockState): Handlers => ({
  watch_status: () => state.watch,
  watch_dismiss: (a) => {
    const what = a.what;
    if (typeof what !== "string") throw "invalid args `what` for command `watch_dismiss`: command watch_dismiss missing required key what";
    if (what === "junk") Object.assign(state.watch, { junkBytes: null, junkAnnounced: null });
    else if (what === "startup") state.watch.newStartup = [];
    else if (what === "threats") state.watch.threats = [];
    else if (what === "updates") state.watch.updates = [];
    return state.watch;
  },
});
