// What the mock engine and its answer files share: the channel and handler shapes, the engine's error, the clock.
import type { Args } from "../ipc/transport";

export type Channel = { onmessage: (m: unknown) => void };
export type Handler = (args: Args) => unknown;
/** One feature's answers, by command name; the engine merges every feature's. */
export type Handlers = Record<string, Handler>;

export const engineError = (message: string) => ({ code: "engine", message });
export const DAY = 86400;
export const nowSeconds = () => Math.floor(Date.now() / 1000);
export const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
