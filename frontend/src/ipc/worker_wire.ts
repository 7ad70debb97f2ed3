// The page's side and the worker's side of the exchange that runs in a worker: each request carries a number,
// each answer comes back under it, in the order the worker finished reading them.
import { UNREACHABLE, type Exchange } from "./exchange";

/** What a dedicated worker and its scope have in common, and what the tests stand in for. */
export interface Port {
  postMessage(message: unknown, transfer?: Transferable[]): void;
  onmessage: ((event: MessageEvent) => void) | null;
  onerror?: ((event: ErrorEvent) => void) | null;
}

interface Asked {
  id: number;
  op: "call" | "poll";
  url: string;
  body: string | Blob;
}

type Told = { ready: true } | { id: number; ok: boolean; value: unknown };

/** The worker's side: runs each request over `exchange` and posts its value, a byte answer moved, not copied. */
export function serveExchange(port: Port, exchange: Exchange): void {
  port.onmessage = ({ data }) => {
    const { id, op, url, body } = data as Asked;
    const done = op === "call" ? exchange.call(url, body) : exchange.poll(url);
    done.then(
      (value) => port.postMessage({ id, ok: true, value }, value instanceof ArrayBuffer ? [value] : []),
      (value: unknown) => port.postMessage({ id, ok: false, value }),
    );
  };
  port.postMessage({ ready: true });
}

/**
 * The page's side. Until the worker says it is ready (and for good once it failed) requests go over `direct`,
 * so the first calls of the page wait for no worker to start.
 */
export function workerExchange(port: Port, direct: Exchange): Exchange {
  const waiting = new Map<number, { resolve(value: unknown): void; reject(value: unknown): void }>();
  let next = 1;
  let ready = false;
  let failed = false;
  port.onmessage = ({ data }) => {
    const told = data as Told;
    if ("ready" in told) {
      ready = true;
      return;
    }
    const asker = waiting.get(told.id);
    if (!asker) return;
    waiting.delete(told.id);
    if (told.ok) asker.resolve(told.value);
    else asker.reject(told.value);
  };
  port.onerror = () => {
    failed = true;
    // Whatever the worker was reading is lost with it.
    for (const asker of waiting.values()) asker.reject(UNREACHABLE);
    waiting.clear();
  };
  const ask = (op: Asked["op"], url: string, body: string | Blob) => new Promise<unknown>((resolve, reject) => {
    const id = next++;
    waiting.set(id, { resolve, reject });
    port.postMessage({ id, op, url, body } satisfies Asked);
  });
  return {
    call: (url, body) => (ready && !failed ? ask("call", url, body) : direct.call(url, body)),
    poll: (url) => (ready && !failed ? ask("poll", url, "") as ReturnType<Exchange["poll"]> : direct.poll(url)),
  };
}
