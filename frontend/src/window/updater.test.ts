import { describe, expect, it, vi } from 'vitest';
import { createUpdaterStore, type UpdateService } from './updater';

const service = (over: Partial<UpdateService> = {}): UpdateService => ({
  check: async () => null, download: async () => {}, install: async () => {}, ...over,
});

describe('update store', () => {
  it('is unavailable outside the shell', async () => {
    const store = createUpdaterStore({ service: async () => null, relaunch: async () => {}, now: () => 1 });
    expect(await store.getState().check()).toBe('unavailable');
    expect(store.getState().phase).toBe('idle');
  });

  it('downloads a found update with its progress, then answers ready and restarts into it', async () => {
    const relaunch = vi.fn(async () => {});
    const install = vi.fn(async () => {});
    const store = createUpdaterStore({
      relaunch, now: () => 5,
      service: async () => service({
        check: async () => ({ version: '2.3.0', body: 'Notes' }), install,
        download: async (started, chunk) => {
          started(200);
          chunk(50);
          expect(store.getState()).toMatchObject({ phase: 'downloading', progress: 0.25, version: '2.3.0' });
          chunk(500);
        },
      }),
    });
    expect(await store.getState().check()).toBe('ready');
    expect(store.getState()).toMatchObject({ phase: 'ready', progress: 1, notes: 'Notes', checkedAt: 5 });
    expect(await store.getState().check()).toBe('ready');
    await store.getState().restart();
    expect(install).toHaveBeenCalled();
    expect(relaunch).toHaveBeenCalled();
  });

  it('turns a failure into the error phase', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const store = createUpdaterStore({
      relaunch: async () => {}, now: () => 9,
      service: async () => service({ check: async () => { throw new Error('offline'); } }),
    });
    expect(await store.getState().check()).toBe('unavailable');
    expect(store.getState()).toMatchObject({ phase: 'error', checkedAt: 9 });
  });

  it.each([
    { name: 'a build without an update address', error: 'No update key or endpoint is configured for this build of Quindle.', answer: 'unconfigured', phase: 'idle' },
    { name: 'a host without the service', error: 'Command plugin:updater|check not found', answer: 'unconfigured', phase: 'idle' },
    { name: 'a failed connection', error: 'The update could not be checked: Could not resolve host', answer: 'unavailable', phase: 'error' },
  ])('tells $name apart from a check that failed', async ({ error, answer, phase }) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const store = createUpdaterStore({
      relaunch: async () => {}, now: () => 9,
      service: async () => service({ check: async () => { throw error; } }),
    });
    expect(await store.getState().check()).toBe(answer);
    expect(store.getState().phase).toBe(phase);
  });
});
