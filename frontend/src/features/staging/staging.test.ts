import { describe, expect, it, vi } from 'vitest';
import type { CleanupMessage, Transaction, TxItem, Verdict } from '../../ipc';
import { useTreeRevision } from '../spacelens/query_keys';
import { useSettings } from '../../settings';
import { useSelection } from '../../window/view';
import { CLEANUP_CALLERS, forgetRemoved, runCleanup, trimRecoveryAfter } from './callers';
import { checkParts } from './check';
import { createStagingStore, UNCONFIRMED_REASON, type StageRequest } from './store';
import { freeChangeText, needsConfirmation, runMessage, summarizeTransactions, undoNotice } from './summary';

const item = (path: string, outcome: TxItem['outcome'], over: Partial<TxItem> = {}): TxItem => ({
  path, category: 'x', bytesPlanned: 10, disposition: 'hold', outcome, bytesDone: 10, heldAt: null, error: null,
  reason: '', ...over,
});

const tx = (over: Partial<Transaction> = {}): Transaction => ({
  id: 'tx-1', module: 'spacelens', label: 'Divuv Uzuv selection', startedAt: 1, completedAt: 2, status: 'completed',
  items: [], bytesPlanned: 0, bytesRemoved: 0, bytesHeld: 0, bytesFailed: 0, freeBefore: [], freeAfter: [],
  cancelled: false, interrupted: false, ...over,
});

const req = (path: string, bytes = 100): StageRequest => ({ id: 1, name: path.split('/').pop()!, path, bytes, source: 'Inspector' });

describe('cleanup summary rules', () => {
  it('counts outcomes, sums bytes and pairs only volumes read before and after', () => {
    const s = summarizeTransactions([
      tx({
        items: [item('/a', 'removed'), item('/b', 'purged'), item('/c', 'held'), item('/d', 'pending'), item('/e', 'failed')],
        bytesRemoved: 20, bytesHeld: 10, bytesFailed: 10,
        freeBefore: [{ mount: '/', free: 100 }], freeAfter: [{ mount: '/', free: 130 }, { mount: '/media/x', free: 5 }],
      }),
      tx({ id: 'tx-2', items: [item('/f', 'skipped'), item('/g', 'restored')], interrupted: true }),
    ]);
    expect(s).toMatchObject({
      processed: 7, removed: 2, held: 1, restored: 1, skipped: 1, notReached: 1, failed: 1,
      bytesRemoved: 20, bytesHeld: 10, bytesFailed: 10, bytesCleaned: 30, freeChange: 30, interrupted: true,
    });
    expect(summarizeTransactions([tx()]).freeChange).toBeNull();
  });

  it('writes the free-space change with a true minus and a floor of a decimal megabyte', () => {
    expect(freeChangeText(999_999)).toBe('no measurable change');
    expect(freeChangeText(-999_999)).toBe('no measurable change');
    expect(freeChangeText(-2_000_000)).toBe('\u22122.00 MB');
    expect(freeChangeText(3_000_000)).toBe('+3.00 MB');
  });

  it('asks first for deletes for good, warned items and a decimal gigabyte or more', () => {
    const cases: [number, 'allow' | 'warn', boolean, boolean][] = [
      [999_999_999, 'allow', false, false],
      [1_000_000_000, 'allow', false, true],
      [10, 'warn', false, true],
      [10, 'allow', true, true],
    ];
    for (const [bytes, verdict, permanent, asks] of cases)
      expect(needsConfirmation([{ bytes, verdict }], permanent), `${bytes} ${verdict} ${permanent}`).toBe(asks);
  });

  it('says what a run did and what an undo put back', () => {
    expect(runMessage({ bytesRemoved: 0, bytesHeld: 0 })).toBe('Nothing was removed.');
    expect(runMessage({ bytesRemoved: 2_000_000, bytesHeld: 3_000_000 })).toBe(
      '2.00 MB removed for good. 3.00 MB moved to Recovery — Undo is in My Activity.');
    expect(undoNotice([tx({ items: [item('/a', 'restored'), item('/b', 'restored', { error: 'taken' })] })])).toBe(
      '2 items put back. 1 item had its place taken, so it was put back beside it with "(restored)".');
  });
});

const recoveryTrim = vi.fn(async () => ({ bytes: 0, freeChange: 0 }));

describe('cleanup callers', () => {
  it('sends each caller its module and fixed label, filling categories and options', async () => {
    const cleanupRun = vi.fn(async () => tx());
    await runCleanup({ cleanupRun, recoveryTrim }, 'uninstall', [{ path: '/a', bytes: 1, category: 'Application' }], { subject: 'Editor' });
    expect(cleanupRun).toHaveBeenLastCalledWith('applications', 'Uninstalled Editor',
      [{ path: '/a', bytes: 1, category: 'Application' }], undefined, undefined);
    await runCleanup({ cleanupRun, recoveryTrim }, 'malware', [{ path: '/m', bytes: 1, category: '' }]);
    expect(cleanupRun).toHaveBeenLastCalledWith('protection', 'Threats quarantined',
      [{ path: '/m', bytes: 1, category: 'Malware' }], undefined, { holdEverything: true });
    await runCleanup({ cleanupRun, recoveryTrim }, 'sheet', [], { options: { permanent: true } });
    expect(cleanupRun).toHaveBeenLastCalledWith('spacelens', 'Divuv Uzuv selection', [], undefined, { permanent: true });
    expect(Object.values(CLEANUP_CALLERS).every((c) => c.module.length > 0)).toBe(true);
  });

  it('raises the tree revision only when a clean removed or held something', async () => {
    const cases: [TxItem['outcome'][], number][] = [
      [['removed'], 1], [['skipped', 'held'], 1], [['failed', 'skipped'], 0], [[], 0],
    ];
    for (const [outcomes, raised] of cases) {
      const before = useTreeRevision.getState().revision;
      const cleanupRun = vi.fn(async () => tx({ items: outcomes.map((o, i) => item(`/p${i}`, o)) }));
      await runCleanup({ cleanupRun, recoveryTrim }, 'sheet', []);
      expect(useTreeRevision.getState().revision - before, outcomes.join(',')).toBe(raised);
    }
    // A newer revision from the native side wins; an older one still raises the page's own.
    useTreeRevision.getState().changed(40);
    expect(useTreeRevision.getState().revision).toBe(40);
    useTreeRevision.getState().changed(3);
    expect(useTreeRevision.getState().revision).toBe(41);
  });

  it("takes the revision of the run's done message, after the caller's own handler saw it", async () => {
    const seen: string[] = [];
    const done = tx({ items: [item('/p', 'held')] });
    const cleanupRun = vi.fn(async (_m: string, _l: string, _i: unknown, onMessage?: (m: CleanupMessage) => void) => {
      onMessage?.({ event: 'done', data: done, revision: 500 });
      return done;
    });
    await runCleanup({ cleanupRun } as never, 'sheet', [], { onMessage: (m) => seen.push(m.event) });
    expect(seen).toEqual(['done']);
    expect(useTreeRevision.getState().revision).toBe(500);
  });
});

describe('Recovery trim after a clean', () => {
  it.each([
    ['a clean that held bytes trims with the new run kept', 5_000, 25, [[25_000_000_000, 'tx-1']]],
    ['a clean that held nothing does not trim', 0, 25, []],
    ['a Recovery without a limit is not trimmed', 5_000, 0, []],
    ['a fractional limit is sent in whole bytes', 1, 0.5, [[500_000_000, 'tx-1']]],
  ])('%s', async (_what, held, limitGB, trims) => {
    const trim = vi.fn(async () => ({ bytes: 0, freeChange: 0 }));
    await trimRecoveryAfter({ recoveryTrim: trim }, tx({ bytesHeld: held }), limitGB);
    expect(trim.mock.calls).toEqual(trims);
  });

  it("runs after the clean with the user's limit, and a failed trim still hands back the transaction", async () => {
    const order: string[] = [];
    const cleanupRun = vi.fn(async () => {
      order.push('run');
      return tx({ bytesHeld: 7 });
    });
    const failing = vi.fn(async () => {
      order.push('trim');
      throw { code: 'engine', message: 'History is not available.' };
    });
    useSettings.setState({ recoveryLimitGB: 3 });
    await expect(runCleanup({ cleanupRun, recoveryTrim: failing }, 'junk', [])).resolves.toMatchObject({ bytesHeld: 7 });
    expect(order).toEqual(['run', 'trim']);
    expect(failing).toHaveBeenCalledWith(3_000_000_000, 'tx-1');
  });
});

describe('selection after a clean', () => {
  const refuse = (code: string) => Promise.reject({ code, message: code });
  it('forgets only the ids the tree refuses as unknown; a passing failure keeps them', async () => {
    const cases: { name: string; answers: Record<number, string | null>; primary: number; ids: number[]; left: number | null }[] = [
      { name: 'two of three removed', answers: { 1: null, 2: 'unknown_node', 3: 'unknown_node' }, primary: 3, ids: [1], left: 1 },
      { name: 'a read error keeps the id', answers: { 1: 'io', 2: 'unknown_node' }, primary: 1, ids: [1], left: 1 },
      { name: 'the tree went away', answers: { 4: 'no_tree', 5: 'no_tree' }, primary: 4, ids: [], left: null },
      { name: 'nothing removed', answers: { 6: null, 7: null }, primary: 7, ids: [6, 7], left: 7 },
    ];
    for (const c of cases) {
      useSelection.getState().clear();
      for (const id of Object.keys(c.answers).map(Number)) useSelection.getState().toggle(id);
      useSelection.setState({ primary: c.primary });
      const nodeDetails = vi.fn((id: number) => (c.answers[id] ? refuse(c.answers[id]!) : Promise.resolve({} as never)));
      await forgetRemoved({ nodeDetails });
      expect([...useSelection.getState().ids], c.name).toEqual(c.ids);
      expect(useSelection.getState().primary, c.name).toBe(c.left);
    }
    useSelection.getState().clear();
  });
});

describe('staging tray', () => {
  function store(over: Record<string, unknown> = {}, frame?: (update: () => void) => void) {
    const refuse = vi.fn();
    const client = {
      protectCheck: vi.fn(async (paths: string[]) => paths.map((path) => (
        path.endsWith('blocked') ? { path, kind: 'block' as const, reason: 'no' }
          : path.endsWith('warn') ? { path, kind: 'warn' as const, reason: 'Personal files.' }
            : { path, kind: 'allow' as const, reason: null }))),
      cleanupRun: vi.fn(),
      cleanupCancel: vi.fn(async () => null),
      ...over,
    };
    return { s: createStagingStore({ client: client as never, refuse, frame }), client, refuse };
  }

  it('applies a run\'s progress once per frame, and never after the run has ended', async () => {
    let send: (m: CleanupMessage) => void = () => {};
    let finish: (t: Transaction) => void = () => {};
    const cleanupRun = vi.fn((_m: string, _l: string, _i: unknown, onMessage: (m: CleanupMessage) => void) => {
      send = onMessage;
      return new Promise<Transaction>((resolve) => { finish = resolve; });
    });
    const frames: (() => void)[] = [];
    const { s } = store({ cleanupRun }, (update) => frames.push(update));
    await s.getState().stage([req('/x/a'), req('/x/b'), req('/x/c')]);
    const seen: number[] = [];
    s.subscribe((state, before) => state.progressIndex !== before.progressIndex && seen.push(state.progressIndex));
    const running = s.getState().execute();
    for (const [index, path] of ['/x/a', '/x/b'].entries()) send({ event: 'item', data: { index, item: item(path, 'removed') } });
    expect(frames).toHaveLength(1);
    frames.shift()!();
    expect(s.getState().progressIndex).toBe(2);
    send({ event: 'item', data: { index: 2, item: item('/x/c', 'removed') } });
    finish(tx({ items: [item('/x/a', 'removed'), item('/x/b', 'removed'), item('/x/c', 'removed')] }));
    await running;
    frames.shift()!();  // a frame that comes after the end changes nothing
    expect(s.getState()).toMatchObject({ running: false, progressIndex: -1 });
    expect(seen).toEqual([0, 2, -1]);
  });

  it('stages a path once, drops blocked items and keeps the verdicts', async () => {
    const { s, client } = store();
    await Promise.all([s.getState().stage([req('/x/a'), req('/x/warn')]), s.getState().stage([req('/x/a'), req('/x/blocked')])]);
    await s.getState().stage([req('/x/a')]);
    expect(s.getState().items.map((i) => [i.path, i.verdict, i.reason])).toEqual([
      ['/x/a', 'allow', null], ['/x/warn', 'warn', 'Personal files.'],
    ]);
    expect(client.protectCheck).toHaveBeenCalledTimes(2);
  });

  it('stages with a warning when the check fails, and never stages an unreadable name', async () => {
    const { s, refuse } = store({ protectCheck: vi.fn(async () => { throw new Error('down'); }) });
    await s.getState().stage([req('/x/a'), req('/x/\uFFFD')]);
    expect(s.getState().items.map((i) => [i.path, i.verdict, i.reason])).toEqual([['/x/a', 'warn', UNCONFIRMED_REASON]]);
    expect(refuse).toHaveBeenCalledOnce();
  });

  it('checks a long list in a few calls at once and stages in request order whatever order they answer in', async () => {
    const answers: { paths: string[]; answer(fail?: boolean): void }[] = [];
    const protectCheck = vi.fn((paths: string[]) => new Promise<Verdict[]>((resolve, reject) => {
      answers.push({
        paths,
        answer: (fail = false) => (fail ? reject(new Error('down')) : resolve(paths.map((path) => (
          path.endsWith('blocked') ? { path, kind: 'block' as const, reason: 'no' }
            : path.endsWith('warn') ? { path, kind: 'warn' as const, reason: 'Personal files.' }
              : { path, kind: 'allow' as const, reason: null })))),
      });
    }));
    const { s } = store({ protectCheck });
    const ending = (i: number) => (i % 7 === 3 ? 'blocked' : i % 5 === 1 ? 'warn' : 'f');
    const requests = Array.from({ length: 10_001 }, (_, i) => req(`/x/${i}-${ending(i)}`));
    const staging = s.getState().stage(requests);
    await Promise.resolve();
    // Every call is out before any answers, and together they ask each path once, in order.
    expect(answers.map((a) => a.paths.length)).toEqual([2500, 2500, 2500, 2501]);
    expect(answers.flatMap((a) => a.paths)).toEqual(requests.map((r) => r.path));
    answers[3].answer();
    answers[2].answer();
    answers[0].answer();
    answers[1].answer();
    await staging;
    const expected = requests.filter((r) => !r.path.endsWith('blocked')).map((r) => [
      r.path,
      r.path.endsWith('warn') ? 'warn' : 'allow',
      r.path.endsWith('warn') ? 'Personal files.' : null,
    ]);
    expect(s.getState().items.map((i) => [i.path, i.verdict, i.reason])).toEqual(expected);
  });

  it('takes one failed part of a long check as the whole check failed: every new item is unconfirmed', async () => {
    const calls: string[][] = [];
    let failed = false;
    const protectCheck = vi.fn(async (paths: string[]) => {
      calls.push(paths);
      if (!failed) {
        failed = true;
        throw new Error('down');
      }
      return paths.map((path) => ({ path, kind: 'block' as const, reason: 'no' }));
    });
    const { s } = store({ protectCheck });
    const requests = Array.from({ length: 6_000 }, (_, i) => req(`/y/${i}`));
    await s.getState().stage(requests);
    expect(calls).toHaveLength(2);
    expect(s.getState().items.map((i) => [i.path, i.verdict, i.reason]))
      .toEqual(requests.map((r) => [r.path, 'warn', UNCONFIRMED_REASON]));
  });

  it('splits only lists long enough, into parts that cover each path once', () => {
    const cases: [number, number][] = [[0, 1], [1, 1], [4_999, 1], [5_000, 2], [9_999, 3], [10_000, 4], [123_457, 4]];
    for (const [count, parts] of cases) {
      const ranges = checkParts(count);
      expect(ranges, `${count}`).toHaveLength(parts);
      expect(ranges[0][0]).toBe(0);
      expect(ranges.at(-1)![1]).toBe(count);
      for (let i = 1; i < ranges.length; i++) expect(ranges[i][0]).toBe(ranges[i - 1][1]);
      const sizes = ranges.map(([a, b]) => b - a);
      expect(Math.max(...sizes) - Math.min(...sizes), `${count}`).toBeLessThanOrEqual(1);
    }
  });

  it('runs once with the identity each verdict judged, tracks progress, and keeps what was not removed or held', async () => {
    let send: (m: CleanupMessage) => void = () => {};
    let finish: (t: Transaction) => void = () => {};
    const cleanupRun = vi.fn((_m: string, _l: string, _i: unknown, onMessage: (m: CleanupMessage) => void, _o?: unknown) => {
      send = onMessage;
      return new Promise<Transaction>((resolve) => { finish = resolve; });
    });
    // Each check names what it found; /x/c could not be examined, so it has no identity.
    let checks = 0;
    const protectCheck = vi.fn(async (paths: string[]) => {
      checks += 1;
      return paths.map((path) => ({ path, kind: 'allow' as const, reason: null, ...(path === '/x/c' ? {} : { identity: `${checks}:${path}` }) }));
    });
    const { s } = store({ cleanupRun, protectCheck });
    await s.getState().stage([req('/x/a'), req('/x/b'), req('/x/c')]);
    // Staged again after it left the tray: the latest verdict's object is the one the clean acts on.
    s.getState().unstage('/x/a');
    await s.getState().stage([req('/x/a')]);
    await s.getState().stage([req('/x/b')]);
    const running = s.getState().execute(true);
    expect(await s.getState().execute()).toBeNull();  // a second press starts nothing
    send({ event: 'item', data: { index: 0, item: item('/x/a', 'removed') } });
    expect(s.getState().progressIndex).toBe(1);
    finish(tx({ items: [item('/x/a', 'removed'), item('/x/b', 'held'), item('/x/c', 'failed', { error: 'Something else is there.' })] }));
    await running;
    expect(cleanupRun).toHaveBeenCalledOnce();
    expect(cleanupRun.mock.calls[0].slice(0, 3)).toStrictEqual(['spacelens', 'Divuv Uzuv selection', [
      { path: '/x/b', bytes: 100, category: 'Inspector', identity: '1:/x/b' }, { path: '/x/c', bytes: 100, category: 'Inspector' },
      { path: '/x/a', bytes: 100, category: 'Inspector', identity: '2:/x/a' }]]);
    expect(cleanupRun.mock.calls[0][4]).toEqual({ permanent: true });
    expect(s.getState()).toMatchObject({ running: false, progressIndex: -1 });
    expect(s.getState().items.map((i) => i.path)).toEqual(['/x/c']);
    // What stays says why; the next run's word replaces it.
    expect(s.getState().items[0].failure).toBe('Something else is there.');
    cleanupRun.mockImplementationOnce(async () => tx({ items: [item('/x/c', 'pending')], cancelled: true }));
    await s.getState().execute();
    expect(s.getState().items[0].failure).toBeUndefined();
  });

  it('keeps the whole tray when the run fails', async () => {
    const { s } = store({ cleanupRun: vi.fn(async () => { throw new Error('no'); }) });
    await s.getState().stage([req('/x/a')]);
    expect(await s.getState().execute()).toBeNull();
    expect(s.getState().items).toHaveLength(1);
    expect(s.getState().running).toBe(false);
  });
});
