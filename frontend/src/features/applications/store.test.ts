import { describe, expect, it, vi } from 'vitest';
import type { AppFootprint, AppRecord, Leftover, OrphanApp, Transaction } from '../../ipc/types';
import { createApplicationsStore, type AppsClient } from './store';

const app = (name: string, extra: Partial<AppRecord> = {}): AppRecord => ({
  bundleId: `com.example.${name}`, name, version: '1', path: `/Applications/${name}.app`, source: 'unknown',
  system: false, bundleBytes: 1000, lastUsed: null, ...extra,
});
const leftover = (path: string, action: 'remove' | 'review', needsAdmin = false): Leftover => ({
  path, bytes: 10, location: needsAdmin ? 'LaunchDaemons' : action === 'remove' ? 'Caches' : 'Application Support',
  matchedBy: 'bundleId', needsAdmin, assessment: { tier: 'safe', confidence: 98, reason: 'r', action, recoverable: true },
});
const tx = (id: string, items: { path: string; outcome: string }[], held = 100): Transaction => ({
  id, module: 'applications', label: id, startedAt: 0, completedAt: 0, status: 'completed', bytesPlanned: 0,
  bytesRemoved: 0, bytesHeld: held, bytesFailed: 0, freeBefore: [], freeAfter: [], cancelled: false, interrupted: false,
  items: items.map((i) => ({ path: i.path, category: '', bytesPlanned: 0, disposition: 'hold', outcome: i.outcome,
    bytesDone: 0, heldAt: null, error: null, reason: '' })),
} as Transaction);

function setup(overrides: Partial<AppsClient> = {}) {
  const orphan: OrphanApp = { bundleId: 'com.gone.X', name: 'X', bytes: 20, leftovers: [leftover('/o/a', 'remove'), leftover('/o/b', 'review')] };
  const fp: AppFootprint = { bundleBytes: 1000, leftoverBytes: 30, total: 1030, teamId: null, source: 'unknown',
    leftovers: [leftover('/c', 'remove'), leftover('/s', 'review'), leftover('/Library/LaunchDaemons/d', 'remove', true)] };
  const client = {
    appsList: vi.fn(async () => [app('A'), app('B'), app('Sys', { system: true })]),
    appsOrphans: vi.fn(async () => [orphan]),
    appsUpdatesChecked: vi.fn(async () => ({ updates: [], problems: [] })),
    appFootprint: vi.fn(async () => fp),
    appIsRunning: vi.fn(async () => false),
    appQuitBundle: vi.fn(async () => true),
    cleanupPlan: vi.fn(async () => []),
    cleanupRun: vi.fn(async (_m: string, label: string, items: { path: string }[]) =>
      tx(label, items.map((i) => ({ path: i.path, outcome: 'held' })))),
    appsRemoveSystemLeftovers: vi.fn(async () => tx('admin', [{ path: '/Library/LaunchDaemons/d', outcome: 'held' }], 10)),
    appsUpdateInstall: vi.fn(async () => ({ name: 'A', from: '1', to: '2', txId: 't' })),
    homeDir: vi.fn(async () => '/home/u'),
    appUninstallPlan: vi.fn(async () => ({ manager: 'none', packages: [], refusal: null, command: null })),
    appUninstall: vi.fn(async () => tx('packages', [{ path: '/var/cache/apt/archives/a_1_all.deb', outcome: 'held' }], 50)),
    ...overrides,
  } as unknown as AppsClient;
  const deps = { client, markFindings: vi.fn(), showNotice: vi.fn(), sleep: vi.fn(async () => {}), now: () => 0 };
  return { store: createApplicationsStore(deps), client, deps };
}

describe('the applications store', () => {
  it('scans three reads at once and picks the leftovers the advice removes', async () => {
    const { store, deps } = setup({ appsUpdatesChecked: vi.fn(async () => { throw { code: 'engine', message: 'x' }; }) });
    await store.getState().scan();
    const s = store.getState();
    expect(s.phase).toBe('results');
    expect(s.updatesFailed).toBe(true);
    expect([...s.pickedLeftovers]).toEqual(['/o/a']);
    expect(s.section).toBe('leftovers');
    expect(s.home).toBe('/home/u');
    expect(deps.markFindings).toHaveBeenCalledWith('applications', true);
  });

  it('keeps the sentence of a source that did not answer beside what the others found', async () => {
    const silent = 'Flatpak did not answer, so its apps were not checked for updates.';
    const { store } = setup({ appsUpdatesChecked: vi.fn(async () => ({ updates: [], problems: [silent] })) });
    await store.getState().scan();
    expect(store.getState().updateProblems).toEqual([silent]);
    expect(store.getState().updatesFailed).toBe(false);
  });

  it('drops a scan that was stopped', async () => {
    let release!: () => void;
    const { store } = setup({ appsList: vi.fn(() => new Promise<AppRecord[]>((r) => { release = () => r([]); })) });
    const running = store.getState().scan();
    store.getState().reset();
    release();
    await running;
    expect(store.getState().phase).toBe('intro');
  });

  it('a second scan while one is running joins it, one after a stop starts afresh', async () => {
    const releases: (() => void)[] = [];
    const appsList = vi.fn(() => new Promise<AppRecord[]>((r) => { releases.push(() => r([app('A')])); }));
    const { store } = setup({ appsList });
    const first = store.getState().scan();
    const second = store.getState().scan();
    releases[0]();
    await second;
    expect(store.getState().phase).toBe('results');
    await first;
    expect(appsList).toHaveBeenCalledTimes(1);

    const dropped = store.getState().scan();
    store.getState().reset();
    const fresh = store.getState().scan();
    expect(appsList).toHaveBeenCalledTimes(3);
    releases[1]();
    releases[2]();
    await Promise.all([dropped, fresh]);
    expect(store.getState().phase).toBe('results');
  });

  it('uninstalls each app in its own run and sends ticked /Library leftovers to the administrator', async () => {
    const { store, client } = setup();
    await store.getState().scan();
    store.getState().toggleApps(['/Applications/A.app', '/Applications/B.app', '/Applications/Sys.app'], true);
    store.getState().toggleData(['/Library/LaunchDaemons/d'], true);
    await store.getState().remove();
    const runs = vi.mocked(client.cleanupRun).mock.calls.map((c) => [c[1], c[2].map((i) => i.path)]);
    expect(runs).toEqual([
      ['Uninstalled A', ['/Applications/A.app', '/c']],
      ['Uninstalled B', ['/Applications/B.app', '/c']],
      ['App leftovers', ['/o/a']],
    ]);
    expect(client.appsRemoveSystemLeftovers).toHaveBeenCalledTimes(2);
    const s = store.getState();
    expect(s.phase).toBe('done');
    expect(s.outcome?.apps).toBe(2);
    expect(s.outcome?.leftovers).toBe(1);
    expect(s.outcome?.txs).toHaveLength(5);
    expect(s.pickedApps.size).toBe(0);
  });

  it('reads the apps and leftovers again after an Undo from the done screen', async () => {
    const { store, client } = setup();
    await store.getState().scan();
    store.getState().toggleApps(['/Applications/A.app'], true);
    await store.getState().remove();
    // Undo put A back: the list reads it again rather than keeping the one from before.
    vi.mocked(client.appsList).mockResolvedValue([app('A'), app('B')]);
    vi.mocked(client.appsOrphans).mockResolvedValue([]);
    store.getState().setOutcome([]);
    await vi.waitFor(() => expect(store.getState().orphans).toEqual([]));
    expect(store.getState().apps.map((a) => a.name)).toEqual(['A', 'B']);
    expect(store.getState().phase).toBe('done');
  });

  it('asks a running app to quit and waits for it, then goes on', async () => {
    const running = vi.fn(async () => true);
    const { store, client, deps } = setup({ appIsRunning: running });
    await store.getState().scan();
    store.getState().toggleApps(['/Applications/A.app'], true);
    await store.getState().remove();
    expect(client.appQuitBundle).toHaveBeenCalledWith('com.example.A');
    expect(deps.sleep).toHaveBeenCalledTimes(12);
    expect(store.getState().phase).toBe('done');
  });

  it('a failed run returns to the review with its sentence', async () => {
    const { store } = setup({ cleanupRun: vi.fn(async () => { throw {}; }) });
    await store.getState().scan();
    store.getState().toggleApps(['/Applications/A.app'], true);
    await store.getState().remove();
    expect(store.getState().phase).toBe('review');
    expect(store.getState().error).toBe('Quindle could not finish.');
  });

  it('installs updates one after another and keeps a failure on its row', async () => {
    const install = vi.fn(async (path: string) => {
      if (path === 'b') throw { code: 'engine', message: 'b is open. Quit it, then update it.' };
      return { name: path, from: '1', to: '2', txId: 't' };
    });
    const { store, deps } = setup({ appsUpdateInstall: install,
      appsUpdatesChecked: vi.fn(async () => ({ problems: [], updates: ['a', 'b'].map((p) => ({ bundleId: p, name: p, path: p,
        current: '1', latest: '2', source: 'sparkle' as const, url: 'https://x/y.zip', installable: true, notes: null })) })) });
    await store.getState().scan();
    await store.getState().installAll();
    expect(store.getState().installs.get('a')).toEqual({ state: 'done', to: '2' });
    expect(store.getState().installs.get('b')).toEqual({ state: 'failed', message: 'b is open. Quit it, then update it.' });
    expect(deps.showNotice).toHaveBeenCalledWith('a is now 2. The old version is in Recovery.');
  });

  it('sends each item with the identity it was listed with, a reviewed leftover with the one the user saw', async () => {
    const listed = (fp: AppFootprint, identity: string): AppFootprint =>
      ({ ...fp, leftovers: fp.leftovers.map((l, i) => ({ ...l, identity: `${identity}${i}` })) });
    const { store, client } = setup();
    const fp = await client.appFootprint(app('A'));
    // The footprint shown, then the one read again right before acting: /c was replaced since.
    vi.mocked(client.appFootprint).mockResolvedValueOnce(listed(fp, '7:1')).mockResolvedValue(listed(fp, '7:2'));
    vi.mocked(client.appsList).mockResolvedValue([app('A', { identity: '7:100' })]);
    vi.mocked(client.appsOrphans).mockResolvedValue([{ bundleId: 'com.gone.X', name: 'X', bytes: 10,
      leftovers: [{ ...leftover('/o/a', 'remove'), identity: '7:200' }] }]);
    await store.getState().scan();
    await store.getState().footprint(store.getState().apps[0]);
    store.getState().toggleApps(['/Applications/A.app'], true);
    store.getState().toggleData(['/s', '/Library/LaunchDaemons/d'], true);
    await store.getState().remove();
    const runs = vi.mocked(client.cleanupRun).mock.calls.map((c) => c[2].map((i) => [i.path, i.identity]));
    expect(runs).toEqual([[['/Applications/A.app', '7:100'], ['/c', '7:10'], ['/s', '7:11']], [['/o/a', '7:200']]]);
    // Root's helper takes its items as before.
    expect(client.appsRemoveSystemLeftovers).toHaveBeenCalledWith('A', [{ path: '/Library/LaunchDaemons/d', bytes: 10, category: 'LaunchDaemons' }]);
  });

  it('reuses a footprint read within a minute', async () => {
    const { store, client } = setup();
    await store.getState().footprint(app('A'));
    await store.getState().footprint(app('A'));
    expect(client.appFootprint).toHaveBeenCalledTimes(1);
  });

  it('uninstalls a packaged app through its package manager once it quits, and its leftovers as files', async () => {
    const plan = { manager: 'apt', packages: [{ name: 'a', version: '1', architecture: 'all' }], refusal: null, command: 'sudo apt remove a' };
    const running = vi.fn().mockResolvedValueOnce(true).mockResolvedValue(false);
    const { store, client } = setup({
      appUninstallPlan: vi.fn(async (a: AppRecord) => (a.name === 'A' ? plan : { ...plan, refusal: 'B would take the system with it.' })),
      appIsRunning: running,
    } as Partial<AppsClient>);
    await store.getState().scan();
    store.getState().toggleApps(['/Applications/A.app', '/Applications/B.app'], true);
    store.getState().toggleLeftovers(['/o/a'], false);
    await store.getState().remove();
    expect(client.appQuitBundle).toHaveBeenCalledWith('com.example.A');
    expect(client.appUninstall).toHaveBeenCalledTimes(1);
    // The app itself is never among the files: its package manager removed it.
    const items = (client.cleanupRun as ReturnType<typeof vi.fn>).mock.calls.flatMap((c) => c[2] as { path: string }[]);
    expect(items.map((i) => i.path)).toEqual(['/c']);
    const s = store.getState();
    expect(s.outcome?.apps).toBe(1);
    expect(s.outcome?.txs.map((t) => t.id)).toEqual(['packages', 'Uninstalled A']);
  });

  it('leaves a packaged app whose uninstall is refused, saying why', async () => {
    const { store, client, deps } = setup({
      appUninstallPlan: vi.fn(async () => ({ manager: 'apt', packages: [], refusal: 'Uninstalling A would remove coreutils.', command: null })),
    } as Partial<AppsClient>);
    await store.getState().scan();
    store.getState().toggleApps(['/Applications/A.app'], true);
    store.getState().toggleLeftovers(['/o/a'], false);
    await store.getState().remove();
    expect(client.appUninstall).not.toHaveBeenCalled();
    expect(client.cleanupRun).not.toHaveBeenCalled();
    expect(deps.showNotice).toHaveBeenCalledWith('Uninstalling A would remove coreutils.');
  });
});
