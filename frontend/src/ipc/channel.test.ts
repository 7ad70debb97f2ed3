import { describe, expect, it, vi } from "vitest";
import { FrameRouter } from "./channel";

describe("channel ordering", () => {
  it("delivers early messages only after their predecessors, then releases at the end marker", () => {
    const router = new FrameRouter();
    const seen: unknown[] = [];
    const channel = router.createChannel((m) => seen.push(m));
    router.dispatch([{ t: "c", c: channel.id, i: 2, m: "c" }]);
    router.dispatch([{ t: "e", c: channel.id, i: 4 }]);
    expect(seen).toEqual([]);
    router.dispatch([{ t: "c", c: channel.id, i: 0, m: "a" }]);
    expect(seen).toEqual(["a"]);
    expect(router.openChannels).toBe(1);
    router.dispatch([
      { t: "c", c: channel.id, i: 3, m: "d" },
      { t: "c", c: channel.id, i: 1, m: "b" },
    ]);
    expect(seen).toEqual(["a", "b", "c", "d"]);
    expect(channel.closed).toBe(true);
    expect(router.openChannels).toBe(0);
  });

  it("drops duplicates and anything at or past the end marker's index", () => {
    const router = new FrameRouter();
    const seen: unknown[] = [];
    const channel = router.createChannel((m) => seen.push(m));
    router.dispatch([
      { t: "c", c: channel.id, i: 0, m: "a" },
      { t: "c", c: channel.id, i: 0, m: "again" },
      { t: "c", c: channel.id, i: 5, m: "late" },
      { t: "e", c: channel.id, i: 2 },
      { t: "c", c: channel.id, i: 2, m: "past" },
      { t: "c", c: channel.id, i: 1, m: "b" },
      { t: "c", c: channel.id, i: 1, m: "b again" },
    ]);
    expect(seen).toEqual(["a", "b"]);
  });

  it("keeps channels apart and serialises a channel as its onEvent text", () => {
    const router = new FrameRouter();
    const first = vi.fn();
    const second = vi.fn();
    const a = router.createChannel(first);
    const b = router.createChannel(second);
    expect(JSON.parse(JSON.stringify({ onEvent: b }))).toEqual({ onEvent: `__CHANNEL__:${b.id}` });
    router.dispatch([{ t: "c", c: b.id, i: 0, m: 1 }]);
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledWith(1);
    expect(a.handle).toBe(a);
  });

  it("goes on delivering after a handler throws, and routes events to listeners until unsubscribed", () => {
    const router = new FrameRouter();
    const seen: unknown[] = [];
    const spy = vi.spyOn(console, "error").mockImplementation(() => {});
    const channel = router.createChannel((m) => {
      if (m === "bad") throw new Error("screen fault");
      seen.push(m);
    });
    router.dispatch([
      { t: "c", c: channel.id, i: 0, m: "bad" },
      { t: "c", c: channel.id, i: 1, m: "good" },
    ]);
    expect(seen).toEqual(["good"]);
    spy.mockRestore();

    const payloads: unknown[] = [];
    const stop = router.listen("vusk://menu", (p) => payloads.push(p));
    router.dispatch([{ t: "v", n: "vusk://menu", p: "go-cleanup" }, { t: "v", n: "other", p: 1 }]);
    stop();
    router.dispatch([{ t: "v", n: "vusk://menu", p: "scan-mac" }]);
    expect(payloads).toEqual(["go-cleanup"]);
  });
});
