// The coding agents' commands.
import type { MessageHandler } from "../channel";
import type * as T from "../types";
import type { Calls } from "./calls";

export const AGENTS_COMMANDS = ["agents_scan", "agents_forget_missing"] as const;

export const agentsCommands = ({ call, channel }: Calls) => ({
  agentsScan: (onMessage?: MessageHandler<T.AgentsMessage>) => call<T.AgentsReport>("agents_scan", { onEvent: channel(onMessage) }),
  agentsForgetMissing: () => call<number>("agents_forget_missing"),
});
