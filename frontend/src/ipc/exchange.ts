// One request to the loopback host and the reading of its answer, the same wherever it runs: on the page's
// thread, or in the worker that keeps large answers off it.
import type { PulledFrame } from "./wire";

export type Fetch = typeof fetch;

export const UNREACHABLE = "Quindle could not reach its engine.";

export const BODY_TYPE = "text/plain;charset=UTF-8";

/** What one poll brought: its frames, a refusal (this page is not the host's), or a failure to retry. */
export type Polled = { frames: PulledFrame[] } | { refused: true } | { failed: true };

export interface Exchange {
  /** Resolves with the call's result, rejects with what the host sent or with the unreachable sentence. */
  call(url: string, body: string | Blob): Promise<unknown>;
  /** Rejects when the poll did not reach the host or its frames could not be read. */
  poll(url: string): Promise<Polled>;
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

const request = (body: string | Blob): RequestInit =>
  ({ method: "POST", headers: { "Content-Type": BODY_TYPE }, body, cache: "no-store" });

/** The exchange over `fetchImpl`, in the thread that calls it. */
export function fetchExchange(fetchImpl: Fetch): Exchange {
  return {
    async call(url, body) {
      let response: Response;
      try {
        response = await fetchImpl(url, request(body));
      } catch {
        throw UNREACHABLE;
      }
      return readAnswer(response);
    },
    async poll(url) {
      const response = await fetchImpl(url, request(""));
      if (response.status === 403) return { refused: true };
      if (!response.ok) return { failed: true };
      return { frames: (await response.json()) as PulledFrame[] };
    },
  };
}
