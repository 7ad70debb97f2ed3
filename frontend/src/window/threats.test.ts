import { beforeEach, describe, expect, it, vi } from 'vitest';

class MemoryStorage {
  items = new Map<string, string>();
  getItem(k: string) { return this.items.get(k) ?? null; }
  setItem(k: string, v: string) { this.items.set(k, v); }
  removeItem(k: string) { this.items.delete(k); }
}

const load = () => import('./threats');

describe('shared malware findings', () => {
  beforeEach(() => {
    vi.resetModules();
    vi.stubGlobal('localStorage', new MemoryStorage());
  });

  it('a check replaces what stood, a removal takes its files out, and another window reads the same', async () => {
    const t = await load();
    expect(t.standingThreats(t.useThreats.getState())).toBe(0);
    t.reportThreats({ scanned: 9, threats: [{ path: '/a', name: 'A' }, { path: '/b', name: 'B' }] }, 5);
    t.resolveThreats(['/a']);
    expect(t.useThreats.getState().latest).toEqual({ at: 5, scanned: 9, threats: [{ path: '/b', name: 'B' }] });
    vi.resetModules();
    const other = await load();
    expect(other.standingThreats(other.useThreats.getState())).toBe(1);
    other.reportThreats({ scanned: 3, threats: [] }, 6);
    expect(other.standingThreats(other.useThreats.getState())).toBe(0);
    expect(other.useThreats.getState().latest?.at).toBe(6);
  });

  it('an undo of a quarantine makes its matches stand again, once', async () => {
    const t = await load();
    t.reportThreats({ scanned: 2, threats: [{ path: '/d/a.sh', name: 'Eicar' }, { path: '/d/b.sh', name: 'Eicar' }] }, 1);
    t.resolveThreats(['/d/a.sh', '/d/b.sh']);
    const tx = { items: [
      { path: '/d/a.sh', category: 'Malware', outcome: 'restored' },
      { path: '/d/b.sh', category: 'Malware', outcome: 'held' },
      { path: '/h/trace', category: 'Privacy', outcome: 'restored' },
    ] };
    t.threatsPutBack(tx);
    t.threatsPutBack(tx);
    expect(t.useThreats.getState().latest?.threats).toEqual([{ path: '/d/a.sh', name: 'a.sh' }]);
  });

  it.each([
    ['nothing', null],
    ['not JSON', '{'],
    ['no time', '{"threats":[]}'],
    ['no list', '{"at":1,"threats":3}'],
  ])('reads %s as no check', async (_what, text) => {
    const t = await load();
    expect(t.parseThreatFindings(text)).toBeNull();
  });

  it('drops malformed entries of a stored list', async () => {
    const t = await load();
    expect(t.parseThreatFindings('{"at":1,"threats":[{"path":"/x","name":"X"},{"path":3},null]}'))
      .toEqual({ at: 1, scanned: 0, threats: [{ path: '/x', name: 'X' }] });
  });
});
