import { describe, expect, it, vi } from 'vitest';
import type { CloudFolder, EvictRow } from '../../ipc';
import { createCloudStore } from './store';

const OLD = 1_000_000;
const folder = (over: Partial<CloudFolder> = {}): CloudFolder => ({
  id: 'icloud', name: 'iCloud Drive', root: '/home/u/iCloud', localBytes: 300, localFiles: 2, cloudFiles: 5, cloudBytes: 900,
  largest: [{ path: '/home/u/iCloud/a.mov', bytes: 200, modified: OLD }, { path: '/home/u/iCloud/b.mov', bytes: 100, modified: OLD }],
  evictable: true, ...over,
});

function setup(evict: (paths: string[]) => Promise<EvictRow[]>, providers = [folder()]) {
  const deps = {
    client: { cloudList: vi.fn(async () => providers), cloudEvict: vi.fn(evict) },
    markFindings: vi.fn(),
    recordActivity: vi.fn(),
    minGatherMs: 0,
  };
  return { deps, ...createCloudStore(deps) };
}

describe('cloud cleanup store', () => {
  it('flags findings while local copies take space, and picks the old ones', async () => {
    const t = setup(async () => []);
    await t.useCloudCleanup.getState().scan();
    expect(t.deps.markFindings).toHaveBeenLastCalledWith('cloud', true);
    expect([...t.useCloudCleanup.getState().selected].sort()).toEqual(['/home/u/iCloud/a.mov', '/home/u/iCloud/b.mov']);
  });

  it('releases the picked files, keeps the ones that failed picked, and records the bytes freed', async () => {
    const t = setup(async (paths) => paths.map((path) => path.endsWith('a.mov')
      ? { path, ok: true, message: null, bytesFreed: 200 }
      : { path, ok: false, message: 'It is open in another app.', bytesFreed: 0 }));
    await t.useCloudCleanup.getState().scan();
    await t.releaseSelected();
    const state = t.useCloudCleanup.getState();
    expect(state.phase).toBe('done');
    expect([...state.selected]).toEqual(['/home/u/iCloud/b.mov']);
    expect(state.outcome).toMatchObject({ released: 1, bytes: 200, failed: ['It is open in another app.'] });
    expect(t.deps.recordActivity).toHaveBeenCalledWith(expect.objectContaining({ module: 'cloud', bytes: 200, items: 1 }));
  });

  it('returns to the review with the native sentence when the release fails', async () => {
    const t = setup(async () => Promise.reject({ code: 'io', message: 'The file provider did not answer.' }));
    await t.useCloudCleanup.getState().scan();
    await t.releaseSelected();
    expect(t.useCloudCleanup.getState()).toMatchObject({ phase: 'review', error: 'The file provider did not answer.' });
    expect(t.deps.recordActivity).not.toHaveBeenCalled();
  });

  it("drops a stopped reading's late answer, also when a new reading has started meanwhile", async () => {
    const t = setup(async () => []);
    const answers: ((providers: CloudFolder[]) => void)[] = [];
    t.deps.client.cloudList.mockImplementation(() => new Promise((resolve) => answers.push(resolve)));
    const first = t.useCloudCleanup.getState().scan();
    await t.useCloudCleanup.getState().stop();
    const second = t.useCloudCleanup.getState().scan();
    await vi.waitFor(() => expect(answers).toHaveLength(2));
    answers[0]([folder({ root: '/home/u/Stale', largest: [] })]);
    await first;
    expect(t.useCloudCleanup.getState()).toMatchObject({ phase: 'scanning', data: null });
    answers[1]([folder()]);
    await second;
    expect(t.useCloudCleanup.getState()).toMatchObject({ phase: 'results', section: '/home/u/iCloud' });
    expect(t.useCloudCleanup.getState().data?.map((p) => p.root)).toEqual(['/home/u/iCloud']);
  });
});
