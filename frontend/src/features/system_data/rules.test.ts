import { describe, expect, it, vi } from 'vitest';
import type { SystemDataExplained } from '../../ipc/types';
import { barPercent, cleanupSection, createExplainCache, measuredLine, snapshotsLine } from './rules';

const data = (unreadable: number): SystemDataExplained => ({
  parts: [{ id: 'caches', label: 'App caches', path: '/h/.cache', bytes: 2_000_000, what: '', remedy: 'cleanup' },
    { id: 'mail', label: 'Mail', path: '/h/Library/Mail', bytes: null, what: '', remedy: 'review' }],
  measured: 2_000_000, unreadable, snapshots: [], timeMachine: false,
});

describe('system data rules', () => {
  it('names the unreadable places in the singular for one', () => {
    expect(measuredLine(data(1))).toMatch(/across 2 places · 1 place could not be read without Full Disk Access$/);
    expect(measuredLine(data(0))).toMatch(/across 2 places$/);
  });
  it('blames no access setting once access is granted', () => {
    expect(measuredLine(data(2), true)).toMatch(/across 2 places · 2 places could not be read$/);
    expect(measuredLine(data(0), true)).toMatch(/across 2 places$/);
  });
  it.each([[null, 100, 1], [50, 100, 50], [0, 100, 1], [5, null, 100]])('bar of %s against %s', (b, f, pct) =>
    expect(barPercent(b, f)).toBe(pct));
  it('says none, or counts with the newest date', () => {
    expect(snapshotsLine([])).toBe('None on this disk.');
    expect(snapshotsLine([{ name: 'x', date: null }])).toMatch(/^1 snapshot, the newest of unknown date\./);
  });
  it('asks once within five minutes', async () => {
    let now = 0;
    const ask = vi.fn(async () => data(0));
    const cache = createExplainCache(ask, () => now);
    await cache.load();
    now = 299_999;
    await cache.load();
    expect(ask).toHaveBeenCalledTimes(1);
    now = 300_000;
    await cache.load();
    expect(ask).toHaveBeenCalledTimes(2);
  });
});

describe('where a Cleanup action leads', () => {
  it.each([
    [{ id: 'logs', remedy: 'cleanup' }, 'logs'],
    [{ id: 'caches', remedy: 'cleanup' }, 'caches'],
    [{ id: 'tmp', remedy: 'cleanup' }, 'caches'],
    [{ id: 'xcode', remedy: 'developer' }, 'developer'],
    [{ id: 'mail', remedy: 'review' }, null],
    [{ id: 'vm', remedy: 'managed' }, null],
  ] as const)('%o → %s', (part, section) => expect(cleanupSection(part)).toBe(section));
});
