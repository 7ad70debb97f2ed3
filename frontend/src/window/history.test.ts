import { beforeEach, describe, expect, it, vi } from 'vitest';

class MemoryStorage {
  items = new Map<string, string>();
  getItem(k: string) { return this.items.get(k) ?? null; }
  setItem(k: string, v: string) { this.items.set(k, v); }
  removeItem(k: string) { this.items.delete(k); }
}

describe('activity history', () => {
  beforeEach(() => {
    vi.resetModules();
    vi.stubGlobal('localStorage', new MemoryStorage());
  });

  it('reads text that is not JSON as an empty history, then writes only the new record', async () => {
    localStorage.setItem('quindle.history.v1', '{not json');
    const { useHistory, recordActivity } = await import('./history');
    expect(useHistory.getState().events).toEqual([]);
    recordActivity({ module: 'cleanup', kind: 'scanned', bytes: 5, items: 1, label: 'Junk scan' });
    const stored = JSON.parse(localStorage.getItem('quindle.history.v1')!);
    expect(stored).toHaveLength(1);
    expect(stored[0].at).toBeTypeOf('number');
  });

  it('keeps the last 2000 records and merges what another window wrote', async () => {
    const old = Array.from({ length: 2000 }, (_, i) => ({ module: 'tools', kind: 'tasksRun', bytes: 0, items: i, label: 'x', at: i }));
    localStorage.setItem('quindle.history.v1', JSON.stringify(old));
    const { useHistory, recordActivity } = await import('./history');
    localStorage.setItem('quindle.history.v1', JSON.stringify([...old.slice(1), { ...old[0], items: -1 }]));
    recordActivity({ module: 'protection', kind: 'threatsChecked', bytes: 0, items: 9, label: 'Malware scan' });
    const events = useHistory.getState().events;
    expect(events).toHaveLength(2000);
    expect(events[events.length - 2].items).toBe(-1);
    expect(events[events.length - 1].label).toBe('Malware scan');
  });

  it('keeps records in memory when storage refuses writes', async () => {
    const { useHistory, recordActivity } = await import('./history');
    vi.spyOn(localStorage, 'setItem').mockImplementation(() => { throw new Error('full'); });
    recordActivity({ module: 'cloud', kind: 'cleaned', bytes: 10, items: 2, label: 'c' });
    expect(useHistory.getState().events).toHaveLength(1);
  });
});
