// The mock engine: every feature's answers (handlers/) merged over one state (state.ts). Each answer comes after
// the configured latency and is a copy, so a screen changing one cannot change the state.
import type { Args } from "../ipc/transport";
import { agentsAnswers } from "./handlers/agents";
import { appsAnswers } from "./handlers/apps";
import { cleanupAnswers } from "./handlers/cleanup";
import { dupesAnswers } from "./handlers/dupes";
import { historyAnswers } from "./handlers/history";
import { junkAnswers } from "./handlers/junk";
import { queryAnswers } from "./handlers/query";
import { scanAnswers } from "./handlers/scan";
import { securityAnswers } from "./handlers/security";
import { shellAnswers } from "./handlers/shell";
import { systemAnswers } from "./handlers/system";
import { watchAnswers } from "./handlers/watch";
import { engineError, wait, type Handlers } from "./shared";
import { MockState, type MockSwitches } from "./state";

export { readSwitches, type MockSwitches } from "./state";

const FEATURES = [
  scanAnswers, queryAnswers, shellAnswers, cleanupAnswers, junkAnswers, dupesAnswers, appsAnswers, securityAnswers,
  historyAnswers, systemAnswers, agentsAnswers, watchAnswers,
];

export class MockEngine {
  readonly switches: MockSwitches;
  private readonly handlers: Handlers = {};

  constructor(switches: MockSwitches) {
    this.switches = switches;
    const state = new MockState(switches);
    for (const answers of FEATURES)
      for (const [name, handler] of Object.entries(answers(state))) {
        // Two features answering one name would hide one of them.
        if (Object.hasOwn(this.handlers, name)) throw new Error(`the mock engine answers ${name} twice`);
        this.handlers[name] = handler;
      }
  }

  /** Answers one call; a name it does not know is refused with the engine's sentence. */
  async handle(name: string, args: Args | undefined): Promise<unknown> {
    await wait(this.switches.latencyMs);
    const handler = this.handlers[name];
    if (!handler) throw engineError(`The mock engine does not implement ${name}.`);
    const result = await handler(args ?? {});
    return result instanceof Uint8Array || result === undefined ? (result ?? null) : structuredClone(result);
  }

  /** Names this engine answers; every command of the native table. */
  get names(): string[] {
    return Object.keys(this.handlers);
  }
}
