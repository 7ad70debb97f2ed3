// The command bridge: one POST per call or plug-in operation, and the long poll that fetches frames
// from hosts that cannot push them. Loaded on the first call, and only inside the shell.
import { BODY_TYPE, fetchExchange, type Exchange, type Fetch, type Polled } from "./exchange";
import type { Frame, QuindleHost } from "./wire";
import { workerExchange } from "./worker_wire";

export { readAnswer, type Fetch } from "./exchange";

function address(host: QuindleHost, path: string, extra = ""): string {
  const query = `w=${encodeURIComponent(host.window)}&k=${encodeURIComponent(host.key)}${extra}`;
  return `${host.base}/${path}?${query}`;
}

/**
 * Bodies from this many characters up go to the loopback host as a Blob: Chromium uploads a large string body
 * several times slower than the same bytes as a Blob (a 0.5 MB protect_check took 100 to 300 ms more).
 */
export const BLOB_BODY_FROM = 128 * 1024;

/** The request body of one call: JSON text, or for a large one to the loopback host the same text as a Blob. */
export function requestBody(host: QuindleHost, args: unknown): string | Blob {
  const text = args === undefined ? "" : JSON.stringify(args);
  // Only the loopback host (the one that is polled) is known to gain; the shell's scheme gets the text as ever.
  return host.pull && text.length >= BLOB_BODY_FROM ? new Blob([text], { type: BODY_TYPE }) : text;
}

/** A list of this many elements or more goes to the loopback host written in slices, a task each. */
export const SLICED_FROM = 5_000;
export const SLICE_ELEMENTS = 1_000;

/** The argument whose list is long enough to be written in slices, or null for a body written at once. */
export function slicedKey(host: QuindleHost, args: unknown): string | null {
  if (!host.pull || args === null || typeof args !== "object" || Array.isArray(args)) return null;
  for (const [key, value] of Object.entries(args)) if (Array.isArray(value) && value.length >= SLICED_FROM) return key;
  return null;
}

// The next task: a message, which a hidden page does not throttle as it does timers.
const nextTask = (): Promise<void> => new Promise((resolve) => {
  const { port1, port2 } = new MessageChannel();
  port1.onmessage = () => {
    port1.close();
    resolve();
  };
  port2.postMessage(null);
});

/**
 * The text of `JSON.stringify(args)` as a Blob, its list `key` written a slice per task: a run's 10,000 items
 * written and copied at once are one long task, in the same turn as the sheet's redraw.
 */
export async function slicedBody(args: object, key: string, pause: () => Promise<void> = nextTask): Promise<Blob> {
  // Everything but the list is written now, the list's elements are taken now: what the caller does to its
  // objects after the call does not change the request.
  const members: (string | unknown[])[] = [];
  for (const [name, value] of Object.entries(args)) {
    const text = name === key ? null : JSON.stringify(value);
    if (text === undefined) continue;
    const head = `${members.length === 0 ? "" : ","}${JSON.stringify(name)}:`;
    if (text === null) members.push(`${head}[`, [...(value as unknown[])], "]");
    else members.push(head + text);
  }
  const parts: BlobPart[] = ["{"];
  for (const member of members) {
    if (typeof member === "string") {
      parts.push(member);
      continue;
    }
    for (let start = 0; start < member.length; start += SLICE_ELEMENTS) {
      await pause();
      const text = JSON.stringify(member.slice(start, start + SLICE_ELEMENTS));
      parts.push(new Blob([start === 0 ? "" : ",", text.slice(1, -1)]));
    }
  }
  parts.push("}");
  return new Blob(parts, { type: BODY_TYPE });
}

/**
 * The loopback host's exchange in a worker, where the browser can run one: a large answer's reading and parse
 * are then no long task of the page. Requests go over `fetchImpl` until the worker is ready, or if it fails.
 */
export function loopbackExchange(fetchImpl: Fetch): Exchange {
  const direct = fetchExchange(fetchImpl);
  if (typeof Worker !== "function") return direct;
  try {
    return workerExchange(new Worker(new URL("./fetch_worker.ts", import.meta.url), { type: "module" }), direct);
  } catch {
    return direct;
  }
}

/** `path` is a command name or "plugin/{service}/{op}". */
export async function post(host: QuindleHost, path: string, args: unknown, fetchImpl: Fetch,
  exchange: Exchange = fetchExchange(fetchImpl)): Promise<unknown> {
  // A small body leaves within the caller's turn; only a long list is written over several.
  const key = slicedKey(host, args);
  const body = key === null ? requestBody(host, args) : await slicedBody(args as object, key);
  return exchange.call(address(host, path), body);
}

export interface PullOptions {
  fetchImpl: Fetch;
  /** Where the polls go; over `fetchImpl` on this thread when not given. */
  exchange?: Exchange;
  /** `afterLoss`: the window's frames just before these went elsewhere (another page polling as this window). */
  deliver(frames: Frame[], afterLoss?: boolean): void;
  /** Pause after a failed poll before the next, in milliseconds. */
  retryMs?: number;
  /** Stops the loop when it returns true (tests); the page polls for its whole life. */
  stopped?: () => boolean;
  /**
   * Awaited after frames were delivered, before the next poll: a busy channel (a run reports every item) then
   * arrives in a few polls of many frames rather than one poll per frame.
   */
  settle?: () => Promise<void>;
}

/** Long-polls {base}/__pull for frames newer than the last sequence number seen. */
export async function pullLoop(host: QuindleHost, options: PullOptions): Promise<void> {
  let after = host.after ?? 0;
  const retryMs = options.retryMs ?? 1000;
  const exchange = options.exchange ?? fetchExchange(options.fetchImpl);
  while (!options.stopped?.()) {
    let polled: Polled;
    try {
      polled = await exchange.poll(address(host, "__pull", `&after=${after}`));
    } catch {
      await pause(retryMs);
      continue;
    }
    // A refused poll means this page is not the host's; polling again would only be refused again.
    if ("refused" in polled) return;
    if ("failed" in polled) {
      await pause(retryMs);
      continue;
    }
    const frames = polled.frames;
    const fresh = frames.filter((frame) => frame.s > after).sort((a, b) => a.s - b.s);
    if (fresh.length === 0) continue;
    // A window's frames are numbered one by one, and the host keeps each until a poll asks past it: numbers
    // skipped were taken by someone else's poll. Each run is handed over with whether frames went before it.
    let start = 0;
    for (let i = 1; i <= fresh.length; i++) {
      if (i < fresh.length && fresh[i].s === fresh[i - 1].s + 1) continue;
      const expected = start === 0 ? after + 1 : fresh[start - 1].s + 1;
      options.deliver(fresh.slice(start, i).map(({ s: _s, ...frame }) => frame as Frame), fresh[start].s > expected);
      start = i;
    }
    after = fresh[fresh.length - 1].s;
    await options.settle?.();
  }
}

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
