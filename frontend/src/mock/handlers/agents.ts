// The mock engine's answers for the coding agents.
import * as F from "../fixtures";
import type { MockState } from "../state";
import { nowSeconds, type Channel, type Handlers } from "../shared";

export const agentsAnswers = (state: MockState): Handlers => ({
  agents_scan: async (a) => {
    const report = F.agents(nowSeconds());
    // Bare bodies after files 1, 9, 17, ... and the last of each agent that keeps transcripts, as the native side.
    const steps = [["Claude Code", 41], ["Codex", 9]].flatMap(([agent, total]) => {
      const done: number[] = [];
      for (let n = 1; n <= (total as number); n++) if ((n - 1) % 8 === 0 || n === total) done.push(n);
      return done.map((filesDone) => ({ agent: agent as string, filesDone, filesTotal: total as number }));
    });
    await state.stream("agents", a.onEvent as Channel, steps.length, 140, (i) => steps[i]);
    return report;
  },
  agents_forget_missing: () => 0,
});
