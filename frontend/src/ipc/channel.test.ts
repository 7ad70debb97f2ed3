import { describe, expect, it, vi } from "vitest";
import { CHANNEL_GAP_MS, FrameRouter } from "./channel";
import type { Frame } from "./wire";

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

describe("a message lost on the way", () => {
  const c = (i: number, m: string): Frame => ({ t: "c", c: 1, i, m });
  const end = (i: number): Frame => ({ t: "e", c: 1, i });
  const other: Frame = { t: "v", n: "vusk://menu", p: "x" };
  // Each case: frames before the wait, frames that came right after some of the window's went elsewhere (`loss`),
  // frames arriving at half the bound, whether the channel has given up at the bound and whether it has long after
  // it (a gap that opened at half the bound gets its own full wait).
  it.each([
    { name: "a message overtaken for good", before: [c(0, "a"), c(2, "c")], meanwhile: [], lost: true, later: true, seen: ["a"] },
    { name: "the last message, behind its end marker", before: [c(0, "a"), end(2)], meanwhile: [], lost: true, later: true, seen: ["a"] },
    { name: "a late message arriving in time", before: [c(1, "b")], meanwhile: [c(0, "a")], lost: false, later: false, seen: ["a", "b"] },
    { name: "a quiet channel with nothing missing", before: [c(0, "a")], meanwhile: [], lost: false, later: false, seen: ["a"] },
    { name: "a new gap after the first closed", before: [c(1, "b")], meanwhile: [c(0, "a"), c(3, "d")], lost: false, later: true, seen: ["a", "b"] },
    { name: "its last message and end marker among lost frames, nothing after", before: [c(0, "a")], loss: [other], meanwhile: [], lost: true, later: true, seen: ["a"] },
    { name: "its next message just after lost frames", before: [c(0, "a")], loss: [c(1, "b")], meanwhile: [], lost: false, later: false, seen: ["a", "b"] },
    { name: "its next message in time after lost frames", before: [c(0, "a")], loss: [other], meanwhile: [c(1, "b"), end(2)], lost: false, later: false, seen: ["a", "b"] },
    { name: "only a later message after lost frames", before: [c(0, "a")], loss: [c(2, "c")], meanwhile: [], lost: true, later: true, seen: ["a"] },
    { name: "frames lost after it had ended", before: [c(0, "a"), end(1)], loss: [other], meanwhile: [], lost: false, later: false, seen: ["a"] },
  ] as { name: string; before: Frame[]; loss?: Frame[]; meanwhile: Frame[]; lost: boolean; later: boolean; seen: string[] }[])(
    "$name", ({ before, loss, meanwhile, lost, later, seen: expected }) => {
    vi.useFakeTimers();
    try {
      const router = new FrameRouter();
      const seen: unknown[] = [];
      const onlost = vi.fn();
      router.createChannel((m) => seen.push(m), onlost);
      router.dispatch(before);
      if (loss) router.dispatch(loss, true);
      vi.advanceTimersByTime(CHANNEL_GAP_MS / 2);
      router.dispatch(meanwhile);
      vi.advanceTimersByTime(CHANNEL_GAP_MS / 2);
      expect(onlost).toHaveBeenCalledTimes(lost ? 1 : 0);
      expect(seen).toEqual(expected);
      if (lost) {
        // Given up: released, and what comes later is not delivered.
        expect(router.openChannels).toBe(0);
        router.dispatch([c(1, "b")]);
        expect(seen).toEqual(expected);
      }
      vi.advanceTimersByTime(CHANNEL_GAP_MS * 3);
      expect(onlost).toHaveBeenCalledTimes(later ? 1 : 0);
    } finally {
      vi.useRealTimers();
    }
  });

  it("a channel opened after the loss owes nothing", () => {
    vi.useFakeTimers();
    try {
      const router = new FrameRouter();
      const before = vi.fn();
      router.createChannel(() => {}, before);
      router.dispatch([other], true);
      const after = vi.fn();
      router.createChannel(() => {}, after);
      vi.advanceTimersByTime(CHANNEL_GAP_MS * 2);
      expect(before).toHaveBeenCalledTimes(1);
      expect(after).not.toHaveBeenCalled();
    } finally {
      vi.useRealTimers();
    }
  });
});
