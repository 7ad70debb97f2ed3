import { describe, expect, it, vi } from "vitest";
import { UNREACHABLE, fetchExchange, type Exchange, type Fetch } from "./exchange";
import { SLICED_FROM } from "./bridge";
import { createTransport } from "./transport";
import type { QuindleHost } from "./wire";
import { HELD_FROM, SLICE_LENGTH, WORKER_BODY_FROM, serveExchange, workerExchange, type Port } from "./worker_wire";

const host = (): QuindleHost => ({
  v: 1, window: "main", base: "http://127.0.0.1:9", key: "k", queue: [], push() {}, pull: true,
});

const answer = (status: number, body: BodyInit | null, type = "application/json") =>
  new Response(body, { status, headers: { "content-type": type } });

// Two ends of a worker's message port: every message is cloned as the browser clones it, moved buffers
// included, and arrives in a task of its own, in the order it was posted.
function portPair(): { page: Port; worker: Port; failWorker(): void; toPage: unknown[] } {
  const toPage: unknown[] = [];
  const page: Port = { onmessage: null, onerror: null, postMessage: (m, t) => send(worker, m, t) };
  const worker: Port = { onmessage: null, postMessage: (m, t) => send(page, m, t) };
  function send(to: Port, message: unknown, transfer: Transferable[] = []) {
    const data = structuredClone(message, { transfer });
    if (to === page) toPage.push(data);
    setTimeout(() => to.onmessage?.({ data } as MessageEvent), 0);
  }
  return { page, worker, failWorker: () => page.onerror?.({} as ErrorEvent), toPage };
}

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

// A body large enough to go through the worker.
const large = () => new Blob(["{}", " ".repeat(WORKER_BODY_FROM - 2)]);

/** An exchange in a worker over `fetchImpl`, once the worker has said it is ready; the page's own fetch fails. */
async function inWorker(fetchImpl: Fetch, direct: Exchange = fetchExchange(() => Promise.reject(new Error("page fetch")))) {
  const ports = portPair();
  serveExchange(ports.worker, fetchExchange(fetchImpl));
  const exchange = workerExchange(ports.page, direct);
  await tick();
  return { exchange, ...ports };
}

const routes = [
  ["on the page's thread", async (fetchImpl: Fetch) => fetchExchange(fetchImpl)],
  ["in a worker", async (fetchImpl: Fetch) => (await inWorker(fetchImpl)).exchange],
] as const;

// What a call settles with: its value, or what it was refused with.
const settled = (p: Promise<unknown>) => p.then((value) => ({ value }), (refused: unknown) => ({ refused }));

describe("the exchange in a worker", () => {
  const cases: [string, () => Promise<Response>, unknown][] = [
    ["a JSON answer", async () => answer(200, '{"b":[1,"é\\"x"],"a":null,"2":true,"1":0}'), { value: { b: [1, 'é"x'], a: null, 2: true, 1: 0 } }],
    ["an empty answer", async () => answer(200, ""), { value: null }],
    ["an own __proto__ key", async () => answer(200, '{"__proto__":{"x":1},"y":2}'), { value: JSON.parse('{"__proto__":{"x":1},"y":2}') }],
    ["a refusal with a JSON body", async () => answer(400, '{"code":"invalid_argument","message":"no"}'),
      { refused: { code: "invalid_argument", message: "no" } }],
    ["a refusal in plain text", async () => answer(403, "refused", "text/plain"), { refused: "refused" }],
    ["no host", async () => { throw new TypeError("Failed to fetch"); }, { refused: UNREACHABLE }],
  ];
  it.each(cases)("answers %s as the page's own fetch would", async (_what, respond, expected) => {
    for (const [route, make] of routes) {
      const fetchImpl = vi.fn(respond);
      const got = await settled((await make(fetchImpl as unknown as Fetch)).call("http://127.0.0.1:9/x?w=main&k=k", large()));
      expect(got, route).toEqual(expected);
      // Same members in the same order, and an own "__proto__" stays a member, never a prototype.
      expect(JSON.stringify(got), route).toBe(JSON.stringify(expected));
      if ("value" in got && got.value !== null) expect(Object.getPrototypeOf(got.value), route).toBe(Object.prototype);
      const [url, init] = fetchImpl.mock.calls[0] as unknown as [string, RequestInit];
      expect([url, init.method, (await (init.body as Blob).text()).trim(), init.cache, (init.headers as Record<string, string>)["Content-Type"]], route)
        .toEqual(["http://127.0.0.1:9/x?w=main&k=k", "POST", "{}", "no-store", "text/plain;charset=UTF-8"]);
    }
  });

  it("hands over a byte answer and a Blob body unchanged", async () => {
    let sent: unknown;
    const { exchange } = await inWorker((async (_url: string, init: RequestInit) => {
      sent = init.body;
      return answer(200, new Uint8Array([0, 255, 7]), "application/octet-stream");
    }) as unknown as Fetch);
    const body = new Blob(['{"root":0}', " ".repeat(WORKER_BODY_FROM)], { type: "text/plain" });
    const bytes = await exchange.call("http://127.0.0.1:9/view_slice", body);
    expect(bytes).toBeInstanceOf(ArrayBuffer);
    expect([...new Uint8Array(bytes as ArrayBuffer)]).toEqual([0, 255, 7]);
    expect(sent).toBeInstanceOf(Blob);
    expect(await (sent as Blob).text()).toBe(await body.text());
  });

  it("goes over the page's own fetch until the worker is ready, and for good once it failed", async () => {
    const direct = { call: vi.fn(async () => "direct"), poll: vi.fn(async () => ({ failed: true as const })) };
    const ports = portPair();
    const exchange = workerExchange(ports.page, direct);
    serveExchange(ports.worker, fetchExchange(async () => answer(200, '"worker"')));
    // The worker's readiness is still on its way.
    await expect(exchange.call("u", large())).resolves.toBe("direct");
    await tick();
    await expect(exchange.call("u", large())).resolves.toBe("worker");
    // A small body, or a Blob just under the size, stays on the page's thread.
    await expect(exchange.call("u", "{}")).resolves.toBe("direct");
    await expect(exchange.call("u", new Blob([" ".repeat(WORKER_BODY_FROM - 1)]))).resolves.toBe("direct");
    const lost = exchange.call("u", large());
    ports.failWorker();
    await expect(lost).rejects.toBe(UNREACHABLE);
    await expect(exchange.call("u", large())).resolves.toBe("direct");
    await expect(exchange.poll("u")).resolves.toEqual({ failed: true });
    expect(direct.call).toHaveBeenCalledTimes(4);
  });

  it("reads polls as the page did: frames, a refusal, a failure, an unreadable body", async () => {
    const polls: [() => Promise<Response>, unknown][] = [
      [async () => answer(200, '[{"s":1,"t":"e","c":1,"i":0}]'), { value: { frames: [{ s: 1, t: "e", c: 1, i: 0 }] } }],
      [async () => answer(403, "refused", "text/plain"), { value: { refused: true } }],
      [async () => answer(503, "busy", "text/plain"), { value: { failed: true } }],
    ];
    for (const [route, make] of routes) {
      for (const [respond, expected] of polls) expect(await settled((await make(respond as unknown as Fetch)).poll("p")), route).toEqual(expected);
      expect("refused" in await settled((await make((async () => answer(200, "[{")) as unknown as Fetch)).poll("p")), route).toBe(true);
    }
  });

  // A run's frames and its answer race over two requests; whichever the browser finished reading first, the page
  // sees first, on either route: the channel's "done" before the answer when the poll came in first.
  it.each([
    ["the poll first", ["poll", "call"], ["item 0", "item 1", "done 7", "answer 2"]],
    ["the answer first", ["call", "poll"], ["answer 2", "item 0", "item 1", "done 7"]],
  ])("keeps a run's frames and its answer in the order they arrived, %s", async (_what, arrival, expected) => {
    for (const [route, make] of routes) {
      const pending = new Map<string, (r: Response) => void>();
      let polls = 0;
      const fetchImpl = ((url: string) => new Promise<Response>((resolve) => {
        if (url.includes("/__pull")) {
          // Only the first poll is answered; the next one waits for ever.
          if (polls++ === 0) pending.set("poll", resolve);
        } else pending.set("call", resolve);
      })) as unknown as Fetch;
      const transport = createTransport({ host: host(), exchange: await make(fetchImpl) });
      const seen: string[] = [];
      const channel = transport.createChannel<{ event: string; revision?: number }>((m) => {
        seen.push(m.event === "done" ? `done ${m.revision}` : m.event);
      });
      // A run's long list goes in a Blob, so its answer comes through the worker on that route.
      const items = Array.from({ length: 3 * SLICED_FROM }, (_, i) => ({ path: `/h/old/downloads/f${i}.bin`, bytes: 1 }));
      const run = transport.invoke<{ items: number }>("cleanup_run", { items, onEvent: channel })
        .then((tx) => seen.push(`answer ${tx.items}`));
      await vi.waitFor(() => expect(pending.size, route).toBe(2));
      const bodies: Record<string, string> = {
        poll: JSON.stringify([
          { s: 1, t: "c", c: channel.id, i: 0, m: { event: "item 0" } },
          { s: 3, t: "c", c: channel.id, i: 2, m: { event: "done", revision: 7 } },
          { s: 2, t: "c", c: channel.id, i: 1, m: { event: "item 1" } },
          { s: 4, t: "e", c: channel.id, i: 3 },
        ]),
        call: '{"items":2}',
      };
      // The second comes in a task after the first, as two answers the browser finished reading one after the other.
      for (const which of arrival) {
        pending.get(which)!(answer(200, bodies[which]));
        await tick();
      }
      await vi.waitFor(() => expect(seen.length, route).toBe(expected.length));
      await run;
      expect(seen, route).toEqual(expected);
      expect(channel.closed, route).toBe(true);
    }
  });
});

describe("long arrays from the worker", () => {
  const items = (n: number, tag = "") => Array.from({ length: n }, (_, i) => ({ path: `/h/${tag}f${i} "é"`, bytesDone: i, error: null }));
  // With integer-like keys and an own "__proto__" member, which must stay a member.
  const tx = (n: number) => JSON.stringify({ id: "t", items: items(n), "2": 2, "1": 1, freeAfter: [] })
    .replace('"freeAfter"', '"__proto__":{"x":[1]},"freeAfter"');
  // [what, the answer's text, arrays that come in slices and their lengths]
  const cases: [string, string, number[]][] = [
    ["a run's answer, not a whole number of slices", tx(HELD_FROM + 2 * SLICE_LENGTH + 7), [HELD_FROM + 2 * SLICE_LENGTH + 7]],
    ["a poll whose last frame carries the transaction", JSON.stringify([{ s: 1, t: "c", c: 1, i: 0, m: { event: "item" } },
      { s: 2, t: "c", c: 1, i: 1, m: { event: "done", data: "TX", revision: 4 } }, { s: 3, t: "e", c: 1, i: 2 }]).replace('"TX"', tx(HELD_FROM)), [HELD_FROM]],
    ["a list as the whole answer", JSON.stringify(items(HELD_FROM + 1)), [HELD_FROM + 1]],
    ["two lists, the outer one holding the inner", JSON.stringify({ a: items(HELD_FROM, "a"), b: [{ c: items(HELD_FROM) }, ...items(HELD_FROM)] }),
      [HELD_FROM, HELD_FROM + 1]],
    ["a list just too short", JSON.stringify({ items: items(HELD_FROM - 1) }), []],
  ];
  it.each(cases)("gives %s as JSON.parse gives it, its long lists in slices", async (_what, text, held) => {
    const { exchange, toPage } = await inWorker((async () => answer(200, text)) as unknown as Fetch);
    const got = await exchange.call("u", large());
    expect(got).toEqual(JSON.parse(text));
    expect(JSON.stringify(got)).toBe(text);
    expect(text.includes('"__proto__"')).toBe(JSON.stringify(got).includes('"__proto__"'));
    const slices = toPage.filter((m) => typeof m === "object" && m !== null && "slice" in m) as { slice: unknown[] }[];
    expect(slices.map((m) => m.slice.length).reduce((a, b) => a + b, 0)).toBe(held.reduce((a, b) => a + b, 0));
    expect(slices.length).toBe(held.reduce((a, n) => a + Math.ceil(n / SLICE_LENGTH), 0));
    expect(slices.every((m) => m.slice.length <= SLICE_LENGTH)).toBe(true);
  });

  it("answers a call whose list is still coming before one that came after it", async () => {
    const texts = [JSON.stringify({ items: items(3 * SLICE_LENGTH) }), '"small"'];
    const pending: ((r: Response) => void)[] = [];
    const { exchange } = await inWorker((() => new Promise<Response>((resolve) => pending.push(resolve))) as unknown as Fetch);
    const order: string[] = [];
    const big = exchange.call("a", large()).then(() => order.push("big"));
    const small = exchange.call("b", large()).then(() => order.push("small"));
    await vi.waitFor(() => expect(pending).toHaveLength(2));
    pending[0](answer(200, texts[0]));
    await tick();
    pending[1](answer(200, texts[1]));
    await Promise.all([big, small]);
    expect(order).toEqual(["big", "small"]);
  });
});

describe("which hosts get the worker", () => {
  it.each([
    ["the loopback host", true, 1, "worker"],
    ["the shell's scheme", false, 0, "page"],
  ])("%s: %d worker, a call with a large body answered over the %s's fetch", async (_what, pull, workers, by) => {
    const made: string[] = [];
    class StubWorker {
      constructor(url: URL, options: WorkerOptions) {
        made.push(`${url.pathname.split("/").pop()} ${options.type}`);
        const ports = portPair();
        serveExchange(ports.worker, fetchExchange(async () => answer(200, '"worker"')));
        return ports.page as unknown as StubWorker;
      }
    }
    vi.stubGlobal("Worker", StubWorker);
    vi.stubGlobal("fetch", vi.fn(async (url: string) =>
      url.includes("/__pull") ? new Promise<Response>(() => {}) : answer(200, '"page"')));
    try {
      const transport = createTransport({ host: { ...host(), pull } });
      await transport.invoke("first");  // loads the bridge; the worker is not ready yet
      await tick();
      await expect(transport.invoke("second", { items: Array.from({ length: SLICED_FROM }, () => " ".repeat(WORKER_BODY_FROM / SLICED_FROM)) })).resolves.toBe(by);
      await expect(transport.invoke("small")).resolves.toBe("page");
      expect(made).toEqual(workers ? ["fetch_worker.ts module"] : []);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
