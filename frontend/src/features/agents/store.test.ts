import { describe, expect, it } from 'vitest';
import type { AgentsMessage, AgentsReport } from '../../ipc';
import { createAgentsStore } from './store';

const REPORT: AgentsReport = { agents: [], bytes: 0, spare: 0, scannedAt: 1 };

function setup(answer: (onMessage?: (m: AgentsMessage) => void) => Promise<AgentsReport>) {
  let now = 1_000_000;
  let calls = 0;
  const store = createAgentsStore({
    client: { agentsScan: (onMessage) => ((calls += 1), answer(onMessage)) },
    now: () => now,
  });
  return { store, calls: () => calls, advance: (ms: number) => (now += ms) };
}

describe('agents store', () => {
  it('reads once within five minutes unless forced', async () => {
    const t = setup(async () => REPORT);
    await t.store.getState().read();
    await t.store.getState().read();
    expect(t.calls()).toBe(1);
    t.advance(299_999);
    await t.store.getState().read();
    expect(t.calls()).toBe(1);
    await t.store.getState().read(true);
    expect(t.calls()).toBe(2);
    t.advance(300_000);
    await t.store.getState().read();
    expect(t.calls()).toBe(3);
    expect(t.store.getState()).toMatchObject({ report: REPORT, reading: false, progress: null, error: null });
  });

  it('keeps the progress while reading and never starts a second reading meanwhile', async () => {
    let finish: (r: AgentsReport) => void = () => {};
    let send: (m: AgentsMessage) => void = () => {};
    const t = setup((onMessage) => {
      send = onMessage!;
      return new Promise((resolve) => (finish = resolve));
    });
    const first = t.store.getState().read();
    expect(t.store.getState().reading).toBe(true);
    send({ agent: 'Codex', filesDone: 1, filesTotal: 9 });
    expect(t.store.getState().progress).toEqual({ agent: 'Codex', filesDone: 1, filesTotal: 9 });
    await t.store.getState().read(true);
    expect(t.calls()).toBe(1);
    finish(REPORT);
    await first;
    send({ agent: 'Codex', filesDone: 9, filesTotal: 9 });  // a late message after the answer
    expect(t.store.getState().progress).toBeNull();
    expect(t.store.getState().readAt).toBe(1_000_000);
  });

  it('shows the native sentence or its own, and keeps the last report', async () => {
    let fail: unknown = null;
    const t = setup(async () => {
      if (fail) throw fail;
      return REPORT;
    });
    await t.store.getState().read();
    fail = { code: 'io', message: 'Quindle could not read the agent folders: gone' };
    await t.store.getState().read(true);
    expect(t.store.getState()).toMatchObject({ report: REPORT, reading: false, error: 'Quindle could not read the agent folders: gone' });
    fail = new Error('');
    await t.store.getState().read(true);
    expect(t.store.getState().error).toBe('Quindle could not read the agent folders.');
  });
});
