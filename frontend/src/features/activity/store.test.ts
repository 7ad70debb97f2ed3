import { describe, expect, it, vi } from 'vitest';
import { EMPTY_FAILED, UNDO_FAILED, createActivityStore, type ActivityDeps } from './store';
import { item, tx } from './testing';

const STATUS = { bytes: 5_000_000, items: 2, transactions: 1, oldest: 1 };

function setup(over: Partial<Record<keyof ActivityDeps['client'], unknown>> = {}) {
  const client = {
    transactionsList: vi.fn(async () => [tx({ bytesHeld: 5 })]),
    transactionUndo: vi.fn(async () => tx({ status: 'restored', items: [item({ outcome: 'restored' })] })),
    recoveryStatus: vi.fn(async () => STATUS),
    recoveryEmpty: vi.fn(async () => ({ bytes: 5_000_000, freeChange: 4_000_000 })),
    ...over,
  } as unknown as ActivityDeps['client'];
  const deps = { client, showNotice: vi.fn(), treeChanged: vi.fn() };
  return { store: createActivityStore(deps), client, deps };
}

describe('activity store', () => {
  it('reads 500 transactions and the Recovery status; a failed read leaves the list empty', async () => {
    const { store, client } = setup();
    await store.getState().load();
    expect(client.transactionsList).toHaveBeenCalledWith(500, 0);
    expect(store.getState()).toMatchObject({ loaded: true, recovery: STATUS });
    expect(store.getState().txs).toHaveLength(1);

    const failing = setup({ transactionsList: vi.fn(async () => Promise.reject(new Error('x'))) });
    await failing.store.getState().load();
    expect(failing.store.getState()).toMatchObject({ txs: [], loaded: true, recovery: STATUS });
  });

  it('reads the counts first, then the first items of the records the history can open', async () => {
    const counts = [tx({ id: 'a', itemCount: 60 } as never), tx({ id: 'b', itemCount: 2 } as never)];
    const first = [item({ path: '/Users/me/1' }), item({ path: '/Users/me/2' })];
    let itemsAsked: (value: unknown) => void = () => {};
    const transactionsList = vi.fn(async (_limit: number, shown: number) =>
      (shown === 0 ? counts : new Promise((resolve) => (itemsAsked = resolve))));
    const { store } = setup({ transactionsList });
    const loading = store.getState().load();
    await vi.waitFor(() => expect(transactionsList).toHaveBeenCalledTimes(2));
    // The tiles are filled before any item arrives.
    expect(store.getState()).toMatchObject({ loaded: true });
    expect(store.getState().txs.map((t) => [t.id, t.items.length])).toEqual([['a', 0], ['b', 0]]);
    expect(transactionsList.mock.calls).toEqual([[500, 0], [40, 50]]);
    itemsAsked([{ ...counts[1], items: first }]);
    await loading;
    expect(store.getState().txs.map((t) => [t.id, t.items.length])).toEqual([['a', 0], ['b', 2]]);
  });

  it('asks for the items only once the page has painted the tiles, and not for a read superseded meanwhile', async () => {
    const transactionsList = vi.fn(async (_limit: number, shown: number) => (shown === 0 ? [tx({ id: 'a' })] : []));
    const paints: (() => void)[] = [];
    const client = { ...setup({ transactionsList }).client };
    const store = createActivityStore({ client, showNotice: vi.fn(), treeChanged: vi.fn(),
      painted: () => new Promise<void>((resolve) => paints.push(resolve)) });
    const early = store.getState().load();
    await vi.waitFor(() => expect(paints).toHaveLength(1));
    expect(store.getState()).toMatchObject({ loaded: true });
    expect(transactionsList.mock.calls).toEqual([[500, 0]]);
    const late = store.getState().load();
    await vi.waitFor(() => expect(paints).toHaveLength(2));
    paints[0]();
    await early;
    expect(transactionsList.mock.calls).toEqual([[500, 0], [500, 0]]);  // the superseded read asked for nothing more
    paints[1]();
    await late;
    expect(transactionsList.mock.calls).toEqual([[500, 0], [500, 0], [40, 50]]);
  });

  it('drops the items of a read that a later read superseded', async () => {
    const answers: ((value: unknown) => void)[] = [];
    const transactionsList = vi.fn(async (_limit: number, shown: number) =>
      (shown === 0 ? [tx({ id: 'a', status: answers.length ? 'restored' : 'completed' })] : new Promise((resolve) => answers.push(resolve))));
    const { store } = setup({ transactionsList });
    const early = store.getState().load();
    await vi.waitFor(() => expect(answers).toHaveLength(1));
    const late = store.getState().load();
    await vi.waitFor(() => expect(answers).toHaveLength(2));
    answers[0]([tx({ id: 'a', items: [item({ outcome: 'held' })] })]);
    await early;
    expect(store.getState().txs[0]).toMatchObject({ status: 'restored', items: [] });
    answers[1]([tx({ id: 'a', items: [item({ outcome: 'restored' })] })]);
    await late;
    expect(store.getState().txs[0].items.map((i) => i.outcome)).toEqual(['restored']);
  });

  it('undoes one transaction, tells the tree, says so and reads again', async () => {
    const { store, client, deps } = setup();
    await store.getState().undo(tx({ id: 'tx-9', label: 'Clutter removed', bytesHeld: 5 }));
    expect(client.transactionUndo).toHaveBeenCalledWith('tx-9');
    expect(deps.treeChanged).toHaveBeenCalled();
    expect(deps.showNotice).toHaveBeenCalledWith('Clutter removed: put back.', 'success');
    expect(client.transactionsList).toHaveBeenCalled();
    expect(store.getState().undoing.size).toBe(0);
  });

  it.each([
    ['the engine’s sentence', { message: 'The disk that holds these items is not connected.' }, 'The disk that holds these items is not connected.'],
    ['the fallback', new Error(''), UNDO_FAILED],
  ])('shows %s when Undo fails, and changes nothing', async (_, error, text) => {
    const { store, client, deps } = setup({ transactionUndo: vi.fn(async () => Promise.reject(error)) });
    await store.getState().undo(tx());
    expect(deps.showNotice).toHaveBeenCalledWith(text);
    expect(client.transactionsList).not.toHaveBeenCalled();
  });

  it('empties everything through the explicit argument and reports the free-space change', async () => {
    const { store, client, deps } = setup();
    await store.getState().emptyRecovery();
    expect(client.recoveryEmpty).toHaveBeenCalledWith(undefined, true);
    expect(deps.showNotice).toHaveBeenCalledWith('5.00 MB deleted from Recovery for good. Free space: +4.00 MB.', 'success');
    expect(client.recoveryStatus).toHaveBeenCalled();
    expect(store.getState().emptying).toBe(false);
  });

  it.each([
    ['the engine’s sentence', { message: 'Not everything was deleted from Recovery: the disk is full.' },
      'Not everything was deleted from Recovery: the disk is full.'],
    ['the fallback', {}, EMPTY_FAILED],
  ])('shows %s when emptying fails, and reads what Recovery still holds', async (_, error, text) => {
    const { store, client, deps } = setup({ recoveryEmpty: vi.fn(async () => Promise.reject(error)) });
    await store.getState().emptyRecovery();
    expect(deps.showNotice).toHaveBeenCalledWith(text);
    expect(client.recoveryStatus).toHaveBeenCalled();
    expect(store.getState().emptying).toBe(false);
  });
});
