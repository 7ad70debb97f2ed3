// One function per native command, with the command's argument keys, grouped per feature under client/. Screens
// call these, never `invoke`.
import type { Transport } from "./transport";
import type { Calls } from "./client/calls";
import { SCAN_COMMANDS, scanCommands } from "./client/scan";
import { QUERY_COMMANDS, queryCommands } from "./client/query";
import { SHELL_COMMANDS, shellCommands } from "./client/shell";
import { CLEANUP_COMMANDS, cleanupCommands } from "./client/cleanup";
import { JUNK_COMMANDS, junkCommands } from "./client/junk";
import { DUPES_COMMANDS, dupesCommands } from "./client/dupes";
import { APPS_COMMANDS, appsCommands } from "./client/apps";
import { SECURITY_COMMANDS, securityCommands } from "./client/security";
import { HISTORY_COMMANDS, historyCommands } from "./client/history";
import { SYSTEM_COMMANDS, systemCommands } from "./client/system";
import { AGENTS_COMMANDS, agentsCommands } from "./client/agents";
import { WATCH_COMMANDS, watchCommands } from "./client/watch";

const ignore = () => {};

export function createClient(transport: Pick<Transport, "invoke" | "invokeBinary" | "createChannel">) {
  const calls: Calls = {
    call: (name, args) => transport.invoke(name, args),
    channel: (handler, onlost) => transport.createChannel(handler ?? ignore, onlost),
    binary: (name, args) => transport.invokeBinary(name, args),
  };
  return {
    ...scanCommands(calls),
    ...queryCommands(calls),
    ...shellCommands(calls),
    ...cleanupCommands(calls),
    ...junkCommands(calls),
    ...dupesCommands(calls),
    ...appsCommands(calls),
    ...securityCommands(calls),
    ...historyCommands(calls),
    ...systemCommands(calls),
    ...agentsCommands(calls),
    ...watchCommands(calls),
  };
}

export type Client = ReturnType<typeof createClient>;

/** Every command name the client calls, in the native table's spelling. */
export const COMMAND_NAMES = [
  ...SCAN_COMMANDS,
  ...QUERY_COMMANDS,
  ...SHELL_COMMANDS,
  ...CLEANUP_COMMANDS,
  ...JUNK_COMMANDS,
  ...DUPES_COMMANDS,
  ...APPS_COMMANDS,
  ...SECURITY_COMMANDS,
  ...HISTORY_COMMANDS,
  ...SYSTEM_COMMANDS,
  ...AGENTS_COMMANDS,
  ...WATCH_COMMANDS,
] as const;

export type CommandName = (typeof COMMAND_NAMES)[number];
