import { describe, expect, it, vi } from "vitest";
import { NO_ENGINE_MESSAGE, createTransport, settleAfter, toArrayBuffer } from "./transport";
import type { QuindleHost } from "./wire";
import { BLOB_BODY_FROM, SLICED_FROM, SLICE_ELEMENTS, slicedBody, slicedKey } from "./bridge";

function makeHost(extra: Partial<QuindleHost> = {}): QuindleHost {
  const host: QuindleHost = {
    v: 1,
    window: "main",
    base: "http://127.0.0.1:9",
    key: "k&1",
    queue: [],
    push(frames) {
      host.queue.push(...frames);
    },
    ...extra,
  };
  return host;
}

const answer = (status: number, body: BodyInit | null, type = "application/json") =>
  new Response(body, { status, headers: { "content-type": type } });

describe("transport inside the shell", () => {
  it("posts the command with the window, the key and the JSON body, channels as their text", async () => {
    const fetchImpl = vi.fn(async () => answer(200, "42"));
    const transport = createTransport({ host: makeHost(), fetchImpl });
    const channel = transport.createChannel(() => {});
    await expect(transport.invoke("scan_start", { target: { kind: "home" }, onEvent: channel })).resolves.toBe(42);
    const [url, init] = fetchImpl.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe("http://127.0.0.1:9/scan_start?w=main&k=k%261");
    expect(init.method).toBe("POST");
    expect((init.headers as Record<string, string>)["Content-Type"]).toBe("text/plain;charset=UTF-8");
    expect(JSON.parse(init.body as string)).toEqual({ target: { kind: "home" }, onEvent: `__CHANNEL__:${channel.id}` });

    await transport.invoke("scan_cancel");
    expect((fetchImpl.mock.calls[1] as unknown as [string, RequestInit])[1].body).toBe("");
  });

  it("sends a call, a binary one too, before the caller's turn ends once the bridge is loaded", async () => {
    const fetchImpl = vi.fn(async () => answer(200, "1"));
    const transport = createTransport({ host: makeHost(), fetchImpl });
    await transport.invoke("tree_summary");
    const call = transport.invoke("children", { id: 0 });
    const bytes = transport.invokeBinary("view_slice", { root: 0 }).catch(() => null);
    // Nothing awaited yet: a render that follows in this turn no longer holds the requests back.
    expect(fetchImpl.mock.calls.map((c) => (c as unknown as [string])[0].split("?")[0])).toEqual(
      ["http://127.0.0.1:9/tree_summary", "http://127.0.0.1:9/children", "http://127.0.0.1:9/view_slice"]);
    await call;
    await bytes;
  });

  it.each([
    ["the shell, a large body", false, BLOB_BODY_FROM, "string"],
    ["the loopback host, a small body", true, 100, "string"],
    ["the loopback host, a large body", true, BLOB_BODY_FROM, "blob"],
  ])("sends %s as the same JSON text, in a Blob only for a large one to the loopback host", async (_what, pull, size, kind) => {
    // The long poll of the loopback host waits for ever here.
    const fetchImpl = vi.fn((url: string) =>
      url.includes("/__pull") ? new Promise<Response>(() => {}) : Promise.resolve(answer(200, "[]")));
    const transport = createTransport({ host: makeHost({ pull }), fetchImpl: fetchImpl as unknown as typeof fetch });
    const paths = ["/h/" + "a".repeat(size)];
    await transport.invoke("protect_check", { paths });
    const init = fetchImpl.mock.calls.map((c) => (c as unknown as [string, RequestInit]))
      .find(([url]) => url.includes("/protect_check"))![1];
    expect(init.body instanceof Blob ? "blob" : typeof init.body).toBe(kind);
    const text = init.body instanceof Blob ? await init.body.text() : (init.body as string);
    expect(JSON.parse(text)).toEqual({ paths });
    expect((init.headers as Record<string, string>)["Content-Type"]).toBe("text/plain;charset=UTF-8");
  });

  it.each([
    ["the list first", (items: unknown[]) => ({ items, module: "spacelens", label: "Divuv \"Uzuv\" selection" })],
    ["the list between others, members left out and a channel", (items: unknown[]) => (
      { module: "m", skipped: undefined, items, options: { permanent: true }, onEvent: { toJSON: () => "__CHANNEL__:7" } })],
    ["the list last, of an odd length", (items: unknown[]) => ({ label: "x", items: [...items, undefined, "/\u00e9"] })],
  ])("writes a long list to the loopback host a slice per task, as exactly the text at once: %s", async (_what, args) => {
    const items = Array.from({ length: SLICED_FROM * 2 + 3 }, (_, i) => ({ path: `/h/\u2603 "${i}"`, bytes: i, category: "Selection" }));
    const fetchImpl = vi.fn((url: string) =>
      url.includes("/__pull") ? new Promise<Response>(() => {}) : Promise.resolve(answer(200, "null")));
    const transport = createTransport({ host: makeHost({ pull: true }), fetchImpl: fetchImpl as unknown as typeof fetch });
    const body = args(items);
    const expected = JSON.stringify(body);
    await transport.invoke("cleanup_run", body);
    const init = fetchImpl.mock.calls.map((c) => (c as unknown as [string, RequestInit]))
      .find(([url]) => url.includes("/cleanup_run"))![1];
    expect(init.body).toBeInstanceOf(Blob);
    expect(await (init.body as Blob).text()).toBe(expected);
    expect((init.headers as Record<string, string>)["Content-Type"]).toBe("text/plain;charset=UTF-8");

    const pause = vi.fn(async () => {});
    const list = body.items as unknown[];
    expect(await (await slicedBody(body, "items", pause)).text()).toBe(expected);
    expect(pause).toHaveBeenCalledTimes(Math.ceil(list.length / SLICE_ELEMENTS));
  });

  it("writes a long list at once inside the shell, and a body after a change the caller made is the one it sent", async () => {
    const items = Array.from({ length: SLICED_FROM }, (_, i) => ({ path: `/h/${i}` }));
    expect(slicedKey(makeHost(), { items })).toBeNull();
    expect(slicedKey(makeHost({ pull: true }), { items: items.slice(1) })).toBeNull();
    expect(slicedKey(makeHost({ pull: true }), { items })).toBe("items");
    let resume: () => void = () => {};
    const writing = slicedBody({ items }, "items", () => new Promise<void>((r) => { resume = r; }));
    const sent = JSON.stringify({ items });
    items.push({ path: "/later" });
    items.length = 10;
    for (let i = 0; i < Math.ceil(SLICED_FROM / SLICE_ELEMENTS); i++) {
      resume();
      await new Promise((r) => setTimeout(r, 0));
    }
    expect(await (await writing).text()).toBe(sent);
  });

  it.each([
    ["an AppError object", answer(500, JSON.stringify({ code: "no_tree", message: "Nothing has been scanned yet." })), { code: "no_tree", message: "Nothing has been scanned yet." }],
    ["a plain-text refusal", answer(400, JSON.stringify("command find missing required key queryText")), "command find missing required key queryText"],
    ["a wrong key", answer(403, "refused", "text/plain"), "refused"],
  ])("rejects with %s unchanged", async (_what, response, expected) => {
    const transport = createTransport({ host: makeHost(), fetchImpl: async () => response });
    await expect(transport.invoke("find", {})).rejects.toEqual(expected);
  });

  it("resolves null for an empty answer and bytes for an octet-stream answer", async () => {
    const bytes = new Uint8Array([86, 83, 75, 49]);
    const fetchImpl = vi.fn(async (url: string) =>
      url.includes("view_slice") ? answer(200, bytes, "application/octet-stream") : answer(200, "null"),
    );
    const transport = createTransport({ host: makeHost(), fetchImpl: fetchImpl as unknown as typeof fetch });
    await expect(transport.invoke("scan_cancel")).resolves.toBeNull();
    const buffer = await transport.invokeBinary("view_slice", { root: 0, depth: 3 });
    expect([...new Uint8Array(buffer)]).toEqual([86, 83, 75, 49]);
  });

  it("takes over push, delivering what the host queued before the page started", () => {
    const host = makeHost();
    host.push([{ t: "v", n: "vusk://menu", p: "early" }]);
    const transport = createTransport({ host, fetchImpl: async () => answer(200, "null") });
    const seen: unknown[] = [];
    void transport.listenEvent("vusk://menu", (p) => seen.push(p));
    // The queued frame arrived before anyone listened; later pushes reach the listener.
    host.push([{ t: "v", n: "vusk://menu", p: "later" }]);
    expect(seen).toEqual(["later"]);
    expect(host.queue).toEqual([]);
  });

  it("long-polls in pull mode, asking for frames after the last sequence number seen", async () => {
    const host = makeHost({ pull: true });
    const polls: string[] = [];
    let release: () => void = () => {};
    const hang = new Promise<Response>((resolve) => (release = () => resolve(answer(403, "refused", "text/plain"))));
    const batches = [
      [{ s: 2, t: "c", c: 1, i: 1, m: "b" }, { s: 1, t: "c", c: 1, i: 0, m: "a" }],
      [{ s: 3, t: "e", c: 1, i: 2 }],
    ];
    const fetchImpl = vi.fn(async (url: string) => {
      polls.push(url);
      const batch = batches.shift();
      return batch ? answer(200, JSON.stringify(batch)) : hang;
    });
    const transport = createTransport({ host, fetchImpl: fetchImpl as unknown as typeof fetch });
    const seen: unknown[] = [];
    transport.createChannel((m) => seen.push(m));
    await vi.waitFor(() => expect(polls.length).toBe(3));
    expect(seen).toEqual(["a", "b"]);
    expect(polls.map((u) => new URL(u).searchParams.get("after"))).toEqual(["0", "2", "3"]);
    expect(polls[0]).toContain("/__pull?w=main&k=k%261");
    release();
  });

  it("starts polling after the frames its window had queued when the page was served", async () => {
    const { pullLoop } = await import("./bridge");
    const polls: string[] = [];
    const fetchImpl = vi.fn(async (url: string) => {
      polls.push(url);
      return polls.length === 1 ? answer(200, JSON.stringify([{ s: 7, t: "v", n: "stale", p: 1 }, { s: 8, t: "v", n: "fresh", p: 2 }]))
        : answer(403, "refused", "text/plain");
    });
    const delivered: unknown[] = [];
    await pullLoop(makeHost({ pull: true, window: "settings", after: 7 }),
      { fetchImpl: fetchImpl as unknown as typeof fetch, deliver: (f) => delivered.push(...f) });
    expect(polls.map((u) => [new URL(u).searchParams.get("w"), new URL(u).searchParams.get("after")]))
      .toEqual([["settings", "7"], ["settings", "8"]]);
    expect(delivered).toEqual([{ t: "v", n: "fresh", p: 2 }]);
  });

  it("tells which frames came after sequence numbers another poll took", async () => {
    const { pullLoop } = await import("./bridge");
    const ev = (s: number) => ({ s, t: "v", n: "x", p: s });
    // The page was served after frame 3; frames 4, 7 and 8 went to someone else's poll.
    const batches = [[ev(6), ev(5)], [ev(9), ev(10), ev(12)], [ev(13)]];
    const fetchImpl = vi.fn(async () => {
      const batch = batches.shift();
      return batch ? answer(200, JSON.stringify(batch)) : answer(403, "refused", "text/plain");
    });
    const runs: [number[], boolean][] = [];
    await pullLoop(makeHost({ pull: true, after: 3 }), {
      fetchImpl: fetchImpl as unknown as typeof fetch,
      deliver: (frames, afterLoss) => runs.push([frames.map((f) => (f as { p: number }).p), afterLoss ?? false]),
    });
    expect(runs).toEqual([[[5, 6], true], [[9, 10], true], [[12], true], [[13], false]]);
  });

  it("polls again only once the delivered frames have settled, so a busy channel comes in batches", async () => {
    const { pullLoop } = await import("./bridge");
    const polls: string[] = [];
    let settled: () => void = () => {};
    const settle = vi.fn(() => new Promise<void>((resolve) => (settled = resolve)));
    const fetchImpl = vi.fn(async (url: string) => {
      polls.push(url);
      return answer(polls.length === 1 ? 200 : 403, polls.length === 1 ? JSON.stringify([{ s: 1, t: "e", c: 1, i: 0 }]) : "no");
    });
    const delivered: unknown[] = [];
    const loop = pullLoop(makeHost({ pull: true }), { fetchImpl: fetchImpl as unknown as typeof fetch, deliver: (f) => delivered.push(...f), settle });
    await vi.waitFor(() => expect(settle).toHaveBeenCalledOnce());
    expect(delivered).toHaveLength(1);
    expect(polls).toHaveLength(1);
    settled();
    await loop;
    expect(polls.map((u) => new URL(u).searchParams.get("after"))).toEqual(["0", "1"]);
  });

  it("settles a busy poll only once both the next frame and the gap have passed", async () => {
    const cases = [
      { name: "the frame first", frameAt: 10, gap: 100, settledAt: 100 },
      { name: "the gap first", frameAt: 250, gap: 100, settledAt: 250 },
      { name: "no gap", frameAt: 16, gap: 0, settledAt: 16 },
    ];
    vi.useFakeTimers();
    try {
      for (const c of cases) {
        const start = Date.now();
        let at = -1;
        const frame = () => new Promise<void>((resolve) => setTimeout(resolve, c.frameAt));
        void settleAfter(frame, c.gap)().then(() => (at = Date.now() - start));
        await vi.advanceTimersByTimeAsync(c.settledAt - 1);
        expect(at, c.name).toBe(-1);
        await vi.advanceTimersByTimeAsync(1);
        expect(at, c.name).toBe(c.settledAt);
      }
    } finally {
      vi.useRealTimers();
    }
  });

  it("sends plug-in operations under plugin/{service}/{op}", async () => {
    const fetchImpl = vi.fn(async () => answer(200, "null"));
    const transport = createTransport({ host: makeHost(), fetchImpl });
    await transport.plugin("opener", "open_url", { url: "x-apple.systempreferences:x" });
    expect((fetchImpl.mock.calls[0] as unknown as [string])[0]).toBe("http://127.0.0.1:9/plugin/opener/open_url?w=main&k=k%261");
  });
});

describe("transport outside the shell", () => {
  it("fails every call with the engine error until a mock is installed, then asks the mock", async () => {
    const transport = createTransport({});
    expect(transport.inShell).toBe(false);
    await expect(transport.invoke("tree_summary")).rejects.toEqual({ code: "engine", message: NO_ENGINE_MESSAGE });
    await expect(transport.plugin("opener", "open_url")).rejects.toMatchObject({ code: "engine" });
    const mock = vi.fn(async (name: string) => (name === "home_dir" ? "/Users/ann" : null));
    transport.installMock(mock);
    await expect(transport.invoke("home_dir")).resolves.toBe("/Users/ann");
    expect(mock).toHaveBeenCalledWith("home_dir", undefined);
  });

  it("gives a channel that is its own handle, for the mock to call", async () => {
    const transport = createTransport({});
    const seen: unknown[] = [];
    const channel = transport.createChannel((m) => seen.push(m));
    channel.handle.onmessage("hello");
    expect(seen).toEqual(["hello"]);
    const unlisten = await transport.listenEvent("watch://changed", () => {});
    expect(unlisten()).toBeUndefined();
  });

  it("turns a byte view inside a larger buffer into exactly its bytes", async () => {
    const backing = new Uint8Array([9, 9, 1, 2, 3, 9]);
    const transport = createTransport({});
    transport.installMock(() => backing.subarray(2, 5));
    const buffer = await transport.invokeBinary("view_slice", { root: 0, depth: 2 });
    expect(buffer.byteLength).toBe(3);
    expect([...new Uint8Array(buffer)]).toEqual([1, 2, 3]);
  });
});

describe("toArrayBuffer", () => {
  it("keeps a buffer, copies a view and builds bytes from a number array", () => {
    const buffer = new ArrayBuffer(2);
    expect(toArrayBuffer(buffer)).toBe(buffer);
    const view = new Uint16Array([1, 2]);
    const copy = toArrayBuffer(view);
    expect(copy).not.toBe(view.buffer);
    expect(copy.byteLength).toBe(4);
    expect([...new Uint8Array(toArrayBuffer([1, 255]))]).toEqual([1, 255]);
    expect(() => toArrayBuffer("text")).toThrow();
  });
});
