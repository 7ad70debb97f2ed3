// The mock engine's junk answers have the native shapes: the same keys in the same order at every level and the
// same kinds of value, compared with answers the native test host gave (testdata/native_junk.json).
import { describe, expect, it } from "vitest";
import { createClient } from "../ipc/client";
import { createTransport } from "../ipc/transport";
import type { TreeSummary } from "../ipc/types";
import { MockEngine } from "./engine";
import native from "./testdata/native_junk.json";

function setup() {
  const engine = new MockEngine({ fresh: false, reopened: false, scanMs: 0, latencyMs: 0, pace: 0 });
  const transport = createTransport({});
  transport.installMock((name, args) => engine.handle(name, args));
  return createClient(transport);
}

const kindOf = (v: unknown): string => (v === null ? "null" : Array.isArray(v) ? "array" : typeof v);

/** Where the two values differ in shape; arrays compare every element with the native side's first one. */
function differences(want: unknown, got: unknown, at = "$"): string[] {
  if (want === null || got === null) return [];  // optional texts may be null on either side
  if (kindOf(want) !== kindOf(got)) return [`${at}: ${kindOf(want)} expected, ${kindOf(got)} found`];
  if (Array.isArray(want) && Array.isArray(got)) {
    if (want.length === 0) return [];
    return got.flatMap((g, i) => differences(want[0], g, `${at}[${i}]`));
  }
  if (kindOf(want) === "object") {
    const w = want as Record<string, unknown>;
    const g = got as Record<string, unknown>;
    const keys = [Object.keys(w).join(","), Object.keys(g).join(",")];
    if (keys[0] !== keys[1]) return [`${at}: keys ${keys[0]} expected, ${keys[1]} found`];
    return Object.keys(w).flatMap((k) => differences(w[k], g[k], `${at}.${k}`));
  }
  return [];
}

describe("mock junk answers", () => {
  it("match the native quick_scan, easy_wins and smart_care key by key", async () => {
    const client = setup();
    expect(differences(native.quick_scan, await client.quickScan())).toEqual([]);
    await new Promise<TreeSummary>((resolve) =>
      client.scanStart({ kind: "home" }, (m) => m.event === "done" && resolve(m.data), { exclusions: [], crossVolumes: false }));
    expect(differences(native.easy_wins, await client.easyWins(100_000_000, []))).toEqual([]);
    expect(differences(native.smart_care, await client.smartCare(100_000_000, []))).toEqual([]);
  });

  it("shows a shape difference when there is one", () => {
    expect(differences({ a: 1, b: "x" }, { b: "x", a: 1 })).toEqual(["$: keys a,b expected, b,a found"]);
    expect(differences([{ a: 1 }], [{ a: "1" }])).toEqual(["$[0].a: number expected, string found"]);
  });
});
