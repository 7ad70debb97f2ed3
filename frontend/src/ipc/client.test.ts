import { describe, expect, it } from "vitest";
import { COMMAND_NAMES, createClient } from "./client";
import { createTransport } from "./transport";
import type { Transaction } from "./types";

type Call = { name: string; args: Record<string, unknown> | undefined };

function fakeClient(answers: Record<string, (args: any) => unknown> = {}) {
  const calls: Call[] = [];
  const transport = createTransport({});
  transport.installMock(async (name, args) => {
    calls.push({ name, args });
    const answer = answers[name];
    return answer ? answer(args) : null;
  });
  return { calls, client: createClient(transport) };
}

const tx = (bytesHeld: number): Transaction => ({
  id: "tx-1a2b",
  module: "cleanup",
  label: "Junk Cleanup",
  startedAt: 1,
  completedAt: 2,
  status: "completed",
  items: [],
  bytesPlanned: 10,
  bytesRemoved: 10 - bytesHeld,
  bytesHeld,
  bytesFailed: 0,
  freeBefore: [],
  freeAfter: [],
  cancelled: false,
  interrupted: false,
});

const camel = (name: string) => name.replace(/_([a-z])/g, (_m, c: string) => c.toUpperCase());

describe("command client", () => {
  // Which names the native table holds is the contract test's (e2e/tests/15_contract.mjs).
  it("offers exactly one function for each command it names, and names each command once", () => {
    expect(new Set(COMMAND_NAMES).size).toBe(COMMAND_NAMES.length);
    const { client } = fakeClient();
    for (const name of COMMAND_NAMES) expect(typeof (client as Record<string, unknown>)[camel(name)], name).toBe("function");
    expect(Object.keys(client).sort()).toEqual(COMMAND_NAMES.map(camel).sort());
  });

  it("sends a clean as one call, its options left out when none are given", async () => {
    const { client, calls } = fakeClient({ cleanup_run: () => tx(5_000) });
    const result = await client.cleanupRun("cleanup", "Junk Cleanup", [{ path: "/tmp/a", bytes: 10, category: "Logs" }]);
    expect(result.id).toBe("tx-1a2b");
    expect(calls.map((c) => c.name)).toEqual(["cleanup_run"]);
    expect(calls[0].args).toMatchObject({ module: "cleanup", label: "Junk Cleanup" });
    expect(calls[0].args).not.toHaveProperty("options");
  });

  it("passes a rejection through unchanged", async () => {
    const error = { code: "no_tree", message: "Nothing has been scanned yet." };
    const { client } = fakeClient({ tree_summary: () => Promise.reject(error) });
    await expect(client.treeSummary()).rejects.toBe(error);
  });

  it("maps positional parameters to the command's keys and leaves out what is not given", async () => {
    const { client, calls } = fakeClient();
    await client.similarStart(() => {});
    await client.securityScanStart(() => {});
    await client.activityNow();
    await client.recoveryEmpty(undefined, true);
    await client.dupesStart(() => {}, 7);
    await client.topItems({ root: 3, mode: "files", limit: 500 });
    await client.recoveryTrim(25_000_000_000, "tx-1a2b");
    const args = Object.fromEntries(calls.map((c) => [c.name, c.args]));
    expect(Object.keys(args.similar_start!)).toEqual(["onEvent"]);
    expect(args.security_scan_start).toMatchObject({ extra: [] });
    expect(args.activity_now).toEqual({ processes: false });
    expect(args.recovery_empty).toEqual({ everything: true });
    expect(Object.keys(args.dupes_start!)).toEqual(["root", "onEvent"]);
    expect(args.top_items).toEqual({ root: 3, mode: "files", limit: 500 });
    expect(args.recovery_trim).toEqual({ limitBytes: 25_000_000_000, keep: "tx-1a2b" });
  });

  it("hands streamed messages to the caller's handler, and ignores them when none is given", async () => {
    const { client } = fakeClient({
      quick_scan: (args) => {
        args.onEvent.onmessage({ label: "Caches", done: 1, total: 2, bytes: 5 });
        return { groups: [], bytes: 0, items: 0, tookMs: 1, cancelled: false, dev: [] };
      },
    });
    const seen: unknown[] = [];
    await client.quickScan((m) => seen.push(m));
    await client.quickScan();
    expect(seen).toEqual([{ label: "Caches", done: 1, total: 2, bytes: 5 }]);
  });
});

describe("a scan whose channel lost a message", () => {
  it("ends as failed with the engine's unreachable text instead of waiting for its result", () => {
    let lost: (() => void) | undefined;
    const client = createClient({
      invoke: (async () => 1) as never,
      invokeBinary: async () => new ArrayBuffer(0),
      createChannel: ((_handler: unknown, onlost?: () => void) => ((lost = onlost), {})) as never,
    });
    const seen: unknown[] = [];
    void client.scanStart({ kind: "home" }, (m) => seen.push(m), { exclusions: [], crossVolumes: false });
    lost?.();
    expect(seen).toEqual([{ event: "failed", data: { code: "engine", message: "Quindle could not reach its engine." } }]);
  });
});
