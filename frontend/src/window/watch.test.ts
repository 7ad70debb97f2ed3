import { describe, expect, it, vi } from 'vitest';
import { createWatchStore } from './watch';

describe('watch store', () => {
  it('registers one listener however often it starts, and keeps the last status on failure', async () => {
    const listen = vi.fn(async () => () => {});
    const state = { junkBytes: 5 } as never;
    const client = { watchStatus: vi.fn(async () => state), watchDismiss: vi.fn(async () => { throw new Error('x'); }) };
    const { useWatch, startWatch } = createWatchStore({ client, listenEvent: listen });
    await startWatch();
    await startWatch();
    expect(listen).toHaveBeenCalledTimes(1);
    await useWatch.getState().dismiss('junk');
    expect(useWatch.getState().status).toBe(state);
  });
});
