import { describe, expect, it } from "vitest";
import { COMMAND_NAMES, createClient } from "../ipc/client";
import { createTransport } from "../ipc/transport";
import type { ScanMessage, TreeSummary } from "../ipc/types";
import { parseSlice, sliceName } from "../slice/reader";
import { MockEngine, readSwitches } from "./engine";

const switches = { fresh: false, reopened: false, scanMs: 0, latencyMs: 0, pace: 0 };

function setup(over: Partial<typeof switches> = {}) {
  const engine = new MockEngine({ ...switches, ...over });
  const transport = createTransport({});
  transport.installMock((name, args) => engine.handle(name, args));
  return { engine, client: createClient(transport) };
}

async function scanned(client: ReturnType<typeof setup>["client"]): Promise<TreeSummary> {
  const messages: ScanMessage[] = [];
  const done = new Promise<TreeSummary>((resolve) =>
    client.scanStart({ kind: "home" }, (m) => {
      messages.push(m);
      if (m.event === "done") resolve(m.data);
    }, { exclusions: [], crossVolumes: false }),
  );
  const summary = await done;
  expect(messages[0].event).toBe("progress");
  return summary;
}

describe("mock engine", () => {
  it("answers every command of the native table, and refuses others with its sentences", async () => {
    const { engine, client } = setup();
    expect([...engine.names].sort()).toEqual([...COMMAND_NAMES].sort());
    await expect(engine.handle("scan_begin", {})).rejects.toEqual({ code: "engine", message: "The mock engine does not implement scan_begin." });
    await expect(client.openSettingsWindow()).rejects.toEqual({ code: "engine", message: "The mock engine has no windows." });
    await expect(client.treeSummary()).rejects.toEqual({ code: "no_tree", message: "Nothing has been scanned yet." });
  });

  it("scans into a tree whose view slice the reader parses", async () => {
    const { client } = setup();
    const summary = await scanned(client);
    expect(summary.bytes).toBeGreaterThan(0);
    const { slice } = await client.viewSlice({ root: summary.root, depth: 3, maxNodes: 400 });
    expect(slice.count).toBeGreaterThan(16);
    expect(sliceName(slice, 0)).toBe("you");
    expect(slice.parents[0]).toBe(-1);
    for (let i = 1; i < slice.count; i++) expect(slice.parents[i]).toBeLessThan(i);
    await expect(client.children({ id: 999_999 })).rejects.toMatchObject({ code: "unknown_node" });
    expect(parseSlice(new Uint8Array((await client.viewSlice({ root: 999_999, depth: 2 })).buffer).buffer).count).toBe(0);
  });

  it("cancels the scan in progress, never one started after the cancel", async () => {
    const { client } = setup({ pace: 0.05 });
    const first = client.quickScan();
    await client.quickScanCancel();
    const second = client.quickScan();
    expect((await first).cancelled).toBe(true);
    expect((await second).cancelled).toBe(false);
  });

  it("makes cleaned items vanish from later lists and brings them back on undo", async () => {
    const { client } = setup();
    const summary = await scanned(client);
    const [movies] = await client.topItems({ root: summary.root, mode: "folders", limit: 1 });
    const junk = await client.quickScan();
    const trash = junk.groups.find((g) => g.kind === "trash")!.items;
    const seen: string[] = [];
    const tx = await client.cleanupRun("spacelens", "Divuv Uzuv cleanup", [
      { path: movies.path, bytes: movies.alloc, category: "Video" },
      ...trash.map((t) => ({ path: t.path, bytes: t.bytes, category: "Trash" })),
    ], (m) => seen.push(m.event));
    expect(seen).toEqual(["started", ...trash.map(() => "item"), "item", "verifying", "done"]);
    expect(tx.items.map((i) => i.outcome)).toEqual(tx.items.map(() => "held"));
    expect(tx.items[0].bytesDone).toBe(movies.alloc);
    expect(tx.bytesHeld).toBe(tx.items.reduce((s, i) => s + i.bytesDone, 0));
    expect(await client.idOfPath(movies.path)).toBeNull();
    expect((await client.treeSummary()).bytes).toBe(summary.bytes - tx.bytesHeld);
    expect((await client.quickScan()).groups.some((g) => g.kind === "trash")).toBe(false);
    expect((await client.transactionsList())[0].id).toBe(tx.id);

    const undone = await client.transactionUndo(tx.id);
    expect(undone.status).toBe("restored");
    expect(undone.bytesHeld).toBe(0);
    expect(await client.idOfPath(movies.path)).toBe(movies.id);
    expect((await client.treeSummary()).bytes).toBe(summary.bytes);
    expect((await client.quickScan()).groups.some((g) => g.kind === "trash")).toBe(true);
  });

  it("never removes what protection blocks", async () => {
    const { client } = setup();
    await scanned(client);
    const tx = await client.cleanupRun("spacelens", "x", [{ path: "/Users/you", bytes: 1, category: "Folder" }]);
    expect(tx.items[0]).toMatchObject({ disposition: "skip", outcome: "skipped" });
    expect(tx).toMatchObject({ status: "completed", bytesRemoved: 0, bytesHeld: 0 });
  });

  it("starts fresh with no history and no Full Disk Access, or reopened with a stored summary only", async () => {
    const fresh = setup({ fresh: true }).client;
    expect(await fresh.transactionsList()).toEqual([]);
    expect(await fresh.fdaStatus()).toBe(false);
    expect(await fresh.lastScan()).toBeNull();
    const reopened = setup({ reopened: true }).client;
    expect((await reopened.lastScan())?.summary.rootPath).toBe("/Users/you");
    await expect(reopened.treeSummary()).rejects.toMatchObject({ code: "no_tree" });
  });

  it("reads its switches from local storage keys beginning quindle.mock.", () => {
    const store = new Map([["quindle.mock.fresh", "1"], ["quindle.mock.scanMs", "500"], ["quindle.mock.reopened", "nope"]]);
    expect(readSwitches({ getItem: (k) => store.get(k) ?? null })).toEqual({ fresh: true, reopened: false, scanMs: 500, latencyMs: 12, pace: 1 });
    expect(readSwitches(null)).toMatchObject({ fresh: false, scanMs: 2400 });
  });
});
