import { describe, expect, it, vi } from 'vitest';
import type { PrivacyTrace, StartupItem, ThreatReport, Transaction } from '../../ipc';
import { createProtectionStore, removeLaunchItem, type ProtectionApi } from './store';

const report = (threats: ThreatReport['threats'] = []): ThreatReport => ({
  scanned: 40, skipped: 0, unreadable: 0, threats, rules: 7, version: '2.2.0', elapsedMs: 1, cancelled: false, places: [],
});
const trace = (id: string, over: Partial<PrivacyTrace> = {}): PrivacyTrace => ({
  id, owner: 'Google Chrome', appPath: null, kind: 'history', label: 'Browsing history', note: '',
  parts: [{ path: `/h/${id}`, bytes: 100, identity: `2049:${id.length}` }], bytes: 100, running: false, defaultOn: true, ...over,
});
const doneTx = (paths: string[], outcome: 'held' | 'removed' | 'failed' = 'removed'): Transaction => ({
  id: 'tx', module: 'protection', label: '', startedAt: 0, completedAt: 0, status: 'completed',
  items: paths.map((path) => ({ path, category: '', bytesPlanned: 0, disposition: 'remove', outcome, bytesDone: 0, heldAt: null, error: outcome === 'failed' ? 'No.' : null, reason: '' })),
  bytesPlanned: 0, bytesRemoved: 100, bytesHeld: 0, bytesFailed: 0, freeBefore: [], freeAfter: [], cancelled: false, interrupted: false,
} as Transaction);

function fake(over: Partial<ProtectionApi> = {}) {
  const api: ProtectionApi = {
    privacyTraces: vi.fn(async () => [trace('chrome:history'), trace('firefox:cookies', { owner: 'Firefox', running: true })]),
    securityPermissions: vi.fn(async () => ({ readable: false, permissions: [] })),
    securityCheckup: vi.fn(async () => []),
    securityExtensions: vi.fn(async () => []),
    securityStartup: vi.fn(async () => ({ items: [{ program: '/opt/x/run' } as StartupItem], loginItemsRead: false })),
    securityScanStart: vi.fn(async (onMessage) => {
      onMessage({ event: 'progress', data: { phase: 'scanning', scanned: 1, total: 2, found: 0, current: '/a' } });
      return report([{ path: '/bad', name: 'Eicar', rule: 'EICAR_Test_String', size: 68, identity: '2049:68' }]);
    }),
    securityScanCancel: vi.fn(async () => null),
    cleanupRun: vi.fn(async (_m: string, _l: string, items: readonly { path: string }[]) => doneTx(items.map((i) => i.path), "held")),
    loginItemRemove: vi.fn(async () => null),
    startupUnload: vi.fn(async () => null),
    ...over,
  } as ProtectionApi;
  const hooks = { markFindings: vi.fn(), recordActivity: vi.fn(), reportThreats: vi.fn(), resolveThreats: vi.fn(), now: () => 1000 };
  return { api, hooks, store: createProtectionStore(api, hooks) };
}

describe('protection store', () => {
  it('runs the six checks, scans the launch items’ programs too, and picks the defaults', async () => {
    const { api, hooks, store } = fake();
    await store.getState().scan();
    const s = store.getState();
    expect(s.phase).toBe('results');
    expect(api.securityScanStart).toHaveBeenCalledWith(expect.any(Function), ['/opt/x/run']);
    expect(Object.values(s.parts).every((p) => p === 'done')).toBe(true);
    expect([...s.selected]).toEqual(['threat:/bad', 'trace:chrome:history']);
    expect(s.section).toBe('malware');
    expect(s.owner).toBe('Google Chrome');
    expect(hooks.markFindings).toHaveBeenCalledWith('protection', true);
    expect(hooks.recordActivity).toHaveBeenCalledWith({ module: 'protection', kind: 'threatsChecked', bytes: 0, items: 40, label: 'Malware scan' });
    expect(hooks.reportThreats).toHaveBeenCalledWith(s.threats, 1000);
  });

  it('a failed check is marked and the scan completes; a failed malware scan sets the error', async () => {
    const { store } = fake({
      securityCheckup: vi.fn(async () => { throw { code: 'engine', message: 'The checkup could not run. (x)' }; }),
      securityScanStart: vi.fn(async () => { throw { code: 'engine', message: "Quindle's malware signatures are not on this computer." }; }),
    });
    await store.getState().scan();
    expect(store.getState().phase).toBe('results');
    expect(store.getState().parts.checkup).toBe('failed');
    expect(store.getState().parts.malware).toBe('failed');
    expect(store.getState().error).toBe("Quindle's malware signatures are not on this computer.");
    expect(store.getState().section).toBe('privacy');
  });

  it('a stopped scan stays stopped when late answers come in', async () => {
    let answer: (t: PrivacyTrace[]) => void = () => {};
    const { store } = fake({ privacyTraces: vi.fn(() => new Promise<PrivacyTrace[]>((r) => { answer = r; })) });
    const scanning = store.getState().scan();
    await Promise.resolve();
    await store.getState().stop();
    answer([trace('late')]);
    await scanning;
    expect(store.getState().phase).toBe('intro');
    expect(store.getState().traces).toEqual([]);
  });

  it('quarantines threats first and clears traces for good; threats only leaves traces alone', async () => {
    const { api, hooks, store } = fake();
    await store.getState().scan();
    await store.getState().protect({ threatsOnly: true });
    expect(api.cleanupRun).toHaveBeenCalledTimes(1);
    // Each item carries the identity it was found with, so whatever was put at its path since is left alone.
    expect(api.cleanupRun).toHaveBeenCalledWith('protection', 'Threats quarantined',
      [{ path: '/bad', bytes: 68, category: 'Malware', identity: '2049:68' }],
      undefined, { holdEverything: true });
    expect(store.getState().phase).toBe('done');
    expect(store.getState().threats?.threats).toEqual([]);
    expect(hooks.resolveThreats).toHaveBeenCalledWith(new Set(['/bad']));
    expect(hooks.markFindings).toHaveBeenLastCalledWith('protection', false);
    expect(store.getState().selected.has('trace:chrome:history')).toBe(true);

    await store.getState().protect();
    expect(api.cleanupRun).toHaveBeenLastCalledWith('protection', 'Privacy traces cleared',
      [{ path: '/h/chrome:history', bytes: 100, category: 'Privacy', identity: '2049:14' }], undefined, { permanent: true });
    expect(store.getState().traces.map((t) => t.id)).toEqual(['firefox:cookies']);
    expect(store.getState().outcome?.tracesCleared).toBe(1);
  });

  it('a threat that could not be moved still stands after the run', async () => {
    const { hooks, store } = fake({ cleanupRun: vi.fn(async () => doneTx(['/bad'], 'failed')) });
    await store.getState().scan();
    await store.getState().protect({ threatsOnly: true });
    expect(store.getState().threats?.threats.map((t) => t.path)).toEqual(['/bad']);
    expect(hooks.resolveThreats).toHaveBeenCalledWith(new Set());
    expect(hooks.markFindings).toHaveBeenLastCalledWith('protection', true);
  });

  it('a run that throws returns to the review with its sentence', async () => {
    const { store } = fake({ cleanupRun: vi.fn(async () => { throw new Error(''); }) });
    await store.getState().scan();
    await store.getState().protect();
    expect(store.getState().phase).toBe('review');
    expect(store.getState().error).toBe('Quindle could not finish.');
  });

  it('checking again picks a default trace whose app was quit', async () => {
    const { api, store } = fake();
    await store.getState().scan();
    (api.privacyTraces as ReturnType<typeof vi.fn>).mockResolvedValue([trace('chrome:history'), trace('firefox:cookies', { owner: 'Firefox' })]);
    await store.getState().refreshTraces();
    expect(store.getState().selected.has('trace:firefox:cookies')).toBe(true);
  });

  it('removes a launch item: a login item by name, an agent stopped and its file held', async () => {
    const { api } = fake();
    const login = { name: 'Slack', kind: 'loginItem', plist: null } as StartupItem;
    const record = vi.fn();
    expect(await removeLaunchItem(api, login, { module: 'performance', record })).toEqual({ ok: true, message: 'Slack will no longer start by itself.' });
    expect(api.loginItemRemove).toHaveBeenCalledWith('Slack');
    // Switching it off leaves no transaction, so the activity history keeps it.
    expect(record).toHaveBeenCalledWith({ module: 'performance', kind: 'tasksRun', bytes: 0, items: 1, label: 'Switched off Slack at login' });
    const refused = fake({ loginItemRemove: vi.fn(async () => { throw { code: 'engine', message: 'It could not be removed. Permission denied' }; }) });
    const unrecorded = vi.fn();
    expect((await removeLaunchItem(refused.api, login, { module: 'protection', record: unrecorded })).ok).toBe(false);
    expect(unrecorded).not.toHaveBeenCalled();
    const agent = { name: 'Sync', kind: 'agent', scope: 'user', plist: '/h/Library/LaunchAgents/s.plist', plistIdentity: '2049:7' } as StartupItem;
    expect((await removeLaunchItem(api, agent)).ok).toBe(true);
    expect(api.cleanupRun).toHaveBeenCalledWith('performance', 'Removed Sync from startup',
      [{ path: '/h/Library/LaunchAgents/s.plist', bytes: 0, category: 'Startup items', identity: '2049:7' }], undefined,
      { holdEverything: true });
    const failing = fake({ startupUnload: vi.fn(async () => { throw { code: 'engine', message: 'The agent could not be stopped. (busy)' }; }) });
    expect(await removeLaunchItem(failing.api, agent)).toEqual({ ok: false, message: 'The agent could not be stopped. (busy)' });
    expect(failing.api.cleanupRun).not.toHaveBeenCalled();
  });
});
