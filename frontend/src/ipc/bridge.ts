// The command bridge: one POST per call or plug-in operation, and the long poll that fetches frames
// from hosts that cannot push them. Loaded on the first call, and only inside the shell.
import type { Frame, PulledFrame, QuindleHost } from "./wire";

export type Fetch = typeof fetch;

const UNREACHABLE = "Quindle could not reach its engine.";

function address(host: QuindleHost, path: string, extra = ""): string {
  const query = `w=${encodeURIComponent(host.window)}&k=${encodeURIComponent(host.key)}${extra}`;
  return `${host.base}/${path}?${query}`;
}

/** Reads one answer of the wire: resolves with the result, rejects with what the host sent. */
export async function readAnswer(response: Response): Promise<unknown> {
  if (response.ok) {
    const type = response.headers.get("content-type") ?? "";
    if (type.includes("application/octet-stream")) return response.arrayBuffer();
    const text = await response.text();
    return text === "" ? null : JSON.parse(text);
  }
  const text = await response.text();
  let body: unknown = text;
  try {
    body = JSON.parse(text);
  } catch {
    // A refusal such as "refused" is plain text, not JSON.
  }
  throw body;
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
  return host.pull && text.length >= BLOB_BODY_FROM ? new Blob([text], { type: "text/plain;charset=UTF-8" }) : text;
}

/** `path` is a command name or "plugin/{service}/{op}". */
export async function post(host: QuindleHost, path: string, args: unknown, fetchImpl: Fetch): Promise<unknown> {
  let response: Response;
  try {
    response = await fetchImpl(address(host, path), {
      method: "POST",
      headers: { "Content-Type": "text/plain;charset=UTF-8" },
      body: requestBody(host, args),
      cache: "no-store",
    });
  } catch {
    throw UNREACHABLE;
  }
  return readAnswer(response);
}

export interface PullOptions {
  fetchImpl: Fetch;
  deliver(frames: Frame[]): void;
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
  let after = 0;
  const retryMs = options.retryMs ?? 1000;
  while (!options.stopped?.()) {
    let frames: PulledFrame[];
    try {
      const response = await options.fetchImpl(address(host, "__pull", `&after=${after}`), {
        method: "POST",
        headers: { "Content-Type": "text/plain;charset=UTF-8" },
        body: "",
        cache: "no-store",
      });
      // A refused poll means this page is not the host's; polling again would only be refused again.
      if (response.status === 403) return;
      frames = response.ok ? ((await response.json()) as PulledFrame[]) : [];
      if (!response.ok) await pause(retryMs);
    } catch {
      await pause(retryMs);
      continue;
    }
    const fresh = frames.filter((frame) => frame.s > after).sort((a, b) => a.s - b.s);
    if (fresh.length === 0) continue;
    after = fresh[fresh.length - 1].s;
    options.deliver(fresh.map(({ s: _s, ...frame }) => frame as Frame));
    await options.settle?.();
  }
}

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
