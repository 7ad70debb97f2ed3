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

/** A long array left out of a value: where it stands, and how many slices follow. */
interface Held {
  at: string[];
  slices: number;
}

type Told =
  | { ready: true }
  | { id: number; ok: boolean; value: unknown; held?: Held[] }
  | { id: number; slice: unknown[] };

/** A call goes through the worker from a body of this many bytes up. */
export const WORKER_BODY_FROM = 512 * 1024;

/** Arrays from this many elements up come after their value in slices of SLICE_LENGTH, each a message. */
export const HELD_FROM = 2_000;
export const SLICE_LENGTH = 1_000;
// Deep enough for a poll's frame (frames, frame, message, transaction, items).
const HELD_DEPTH = 6;

/**
 * Empties, in place, every array of `value` long enough to come in slices, and gives them with where they stood:
 * the page's thread then reads a run's 10,000 items over several tasks rather than in the one of the message.
 */
function holdLongArrays(value: unknown, at: string[] = [], out: { at: string[]; items: unknown[] }[] = []) {
  if (value === null || typeof value !== "object" || at.length > HELD_DEPTH) return out;
  if (Array.isArray(value) && value.length >= HELD_FROM) {
    out.push({ at, items: value.splice(0, value.length) });
    return out;
  }
  for (const [key, member] of Object.entries(value)) holdLongArrays(member, [...at, key], out);
  return out;
}

/** The worker's side: runs each request over `exchange` and posts its value, a byte answer moved, not copied. */
export function serveExchange(port: Port, exchange: Exchange): void {
  port.onmessage = ({ data }) => {
    const { id, op, url, body } = data as Asked;
    const done = op === "call" ? exchange.call(url, body) : exchange.poll(url);
    done.then(
      (value) => {
        if (value instanceof ArrayBuffer) return port.postMessage({ id, ok: true, value }, [value]);
        const held = holdLongArrays(value);
        const slices = (items: unknown[]) => Math.ceil(items.length / SLICE_LENGTH);
        port.postMessage({ id, ok: true, value, held: held.map((h) => ({ at: h.at, slices: slices(h.items) })) });
        // Posted one after the other now, so nothing of a later answer comes between them.
        for (const { items } of held)
          for (let start = 0; start < items.length; start += SLICE_LENGTH)
            port.postMessage({ id, slice: items.slice(start, start + SLICE_LENGTH) });
      },
      (value: unknown) => port.postMessage({ id, ok: false, value }),
    );
  };
  port.postMessage({ ready: true });
}

/**
 * The page's side: polls, and calls with a body of WORKER_BODY_FROM bytes or more. Until the worker says it is ready (and for good once it
 * failed) they go over `direct`, so the first calls of the page wait for no worker to start.
 */
export function workerExchange(port: Port, direct: Exchange): Exchange {
  const waiting = new Map<number, { resolve(value: unknown): void; reject(value: unknown): void }>();
  // Values whose long arrays are still coming: the arrays to fill, in the order their slices come.
  const filling = new Map<number, { value: unknown; arrays: { array: unknown[]; slices: number }[] }>();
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
    if ("slice" in told) {
      const fill = filling.get(told.id);
      if (!fill) return;
      fill.arrays[0].array.push(...told.slice);
      if (--fill.arrays[0].slices === 0) fill.arrays.shift();
      if (fill.arrays.length > 0) return;
      filling.delete(told.id);
      waiting.delete(told.id);
      return asker.resolve(fill.value);
    }
    if (told.ok && told.held?.length) {
      const arrays = told.held.map(({ at, slices }) => ({ array: at.reduce((v: any, key) => v[key], told.value) as unknown[], slices }));
      filling.set(told.id, { value: told.value, arrays });
      return;
    }
    waiting.delete(told.id);
    if (told.ok) asker.resolve(told.value);
    else asker.reject(told.value);
  };
  port.onerror = () => {
    failed = true;
    // Whatever the worker was reading is lost with it.
    for (const asker of waiting.values()) asker.reject(UNREACHABLE);
    waiting.clear();
    filling.clear();
  };
  const ask = (op: Asked["op"], url: string, body: string | Blob) => new Promise<unknown>((resolve, reject) => {
    const id = next++;
    waiting.set(id, { resolve, reject });
    port.postMessage({ id, op, url, body } satisfies Asked);
  });
  return {
    // A call that sends a large body (a run's items) has a large answer. Other calls stay on the page's thread:
    // the browser's own line about a refused one is seen there, and a protection check's parts (2,500 paths
    // each, well under the size) answer sooner without the hop.
    call: (url, body) => (ready && !failed && body instanceof Blob && body.size >= WORKER_BODY_FROM
      ? ask("call", url, body) : direct.call(url, body)),
    poll: (url) => (ready && !failed ? ask("poll", url, "") as ReturnType<Exchange["poll"]> : direct.poll(url)),
  };
}
