import { describe, expect, it } from 'vitest';
import type { ActivitySample, GrowthRow, ProcessRow } from '../../ipc/types';
import { averageCpu, canQuit, processKey, displayName, freeSpaceChart, gaugeTone, growthTotal, memoryParts, signedBytes, sparkBars, uptimeText, workingHardest } from './rows';

const p = (pid: number, cpu: number, over: Partial<ProcessRow> = {}): ProcessRow =>
  ({ pid, name: `p${pid}`, cpu, memory: pid * 10, app: null, mine: true, ...over });
const sample = (processes: ProcessRow[]): ActivitySample => ({ processes } as unknown as ActivitySample);

describe('monitor rows', () => {
  it.each([
    [{ name: 'zed', app: '/opt/Zed.app' }, 'zed'],
    [{ name: 'Zed', app: '/opt/Zed.app' }, 'Zed'],
    [{ name: 'Ze', app: '/opt/Zed.app' }, 'Zed'],
    [{ name: 'helper', app: '/opt/Zed.app' }, 'helper'],
    [{ name: 'bash', app: null }, 'bash'],
    [{ name: 'napper', app: '/home/me/.local/share/applications/org.example.Napper.desktop', appName: 'Napper Notes' }, 'Napper Notes'],
  ])('display name of %o', (row, name) => expect(displayName(row)).toBe(name));

  it('averages over five samples, absent ones counting 0', () => {
    const history = [sample([p(1, 50)]), sample([p(1, 50), p(2, 10)]), sample([p(2, 10)]), sample([p(1, 10)]), sample([p(1, 10)]), sample([p(1, 10)])];
    const avg = averageCpu(history);
    expect(avg.get(processKey({ pid: 1 }))).toBeCloseTo((50 + 10 + 10 + 10) / 5);
    expect(avg.get(processKey({ pid: 2 }))).toBeCloseTo((10 + 10) / 5);
    expect(workingHardest(history, 'cpu').map((r) => r.pid)).toEqual([1]);
  });

  it('counts nothing of an ended process for the new one that took its pid', () => {
    const history = [sample([p(7, 90, { started: 100 })]), sample([p(7, 90, { started: 100 })]), sample([p(7, 5, { started: 900 })])];
    const [row] = workingHardest(history, 'cpu');
    expect(row.started).toBe(900);
    expect(row.average).toBeCloseTo(5 / 5);
  });

  it('offers quit only for our own applications, never Quindle', () => {
    expect(canQuit(p(1, 0, { name: 'Zed', app: '/opt/Zed.app' }))).toBe(true);
    expect(canQuit(p(1, 0, { name: 'Zed', app: '/opt/Zed.app', mine: false }))).toBe(false);
    expect(canQuit(p(1, 0, { name: 'Quindle', app: '/opt/Quindle.app' }))).toBe(false);
    expect(canQuit(p(1, 0, { name: 'helper', app: '/opt/Zed.app' }))).toBe(false);
    // A desktop entry's program, whatever its process is called; another user's never.
    const napper = { name: 'python3', app: '/usr/share/applications/org.example.Napper.desktop', appName: 'Napper Notes' };
    expect(canQuit(p(1, 0, napper))).toBe(true);
    expect(canQuit(p(1, 0, { ...napper, mine: false }))).toBe(false);
    expect(canQuit(p(1, 0, { name: 'quindle', app: '/usr/share/applications/quindle.desktop', appName: 'Quindle' }))).toBe(false);
  });

  it.each([[59, '0 minutes'], [61, '1 minute'], [3 * 3600 + 60, '3 hours, 1 minute'], [86400 + 7200, '1 day, 2 hours']])(
    'uptime %d s', (s, text) => expect(uptimeText(s)).toBe(text));

  it('never reports negative free memory', () => {
    const parts = memoryParts({ total: 10, used: 0, app: 6, wired: 3, compressed: 2, cached: 1, swapUsed: 0, swapTotal: 0, pressure: 1 });
    expect(parts.at(-1)).toEqual({ label: 'Free', bytes: 0 });
  });
});

describe('storage mode', () => {
  const row = (windows: [number, number, number], spark: number[] = []): GrowthRow =>
    ({ path: '/h/a', name: 'a', windows, events: 1, spark });

  it('totals the chosen window; a folder that shrank in the hour shows − there and + in another', () => {
    const rows = [row([100, 500, -2000]), row([50, 0, 300])];
    const bytes = (n: number) => `${n} B`;
    expect(growthTotal(rows, 0)).toBe(150);
    expect(signedBytes(growthTotal(rows, 2), bytes)).toEqual({ text: '−1700 B', shrinking: true });
    expect(signedBytes(rows[0].windows[1], bytes)).toEqual({ text: '+500 B', shrinking: false });
    expect(signedBytes(0, bytes).shrinking).toBe(false);
  });

  it('gives spark bars at least 6% tall, toned by their sign', () => {
    expect(sparkBars([0, 50, -100])).toEqual([
      { height: 6, tone: 'still' }, { height: 50, tone: 'grow' }, { height: 100, tone: 'shrink' }]);
    expect(sparkBars([0, 0]).map((b) => b.height)).toEqual([6, 6]);
  });

  it.each([[0.5, undefined], [0.85, 'warn'], [0.8999, 'warn'], [0.9, 'risk']] as const)('gauge tone of %f', (used, tone) =>
    expect(gaugeTone(used)).toBe(tone));

  it('draws free space from max − max(max − min, 2% of max, 1 byte) to max', () => {
    expect(freeSpaceChart([{ at: 1, free: 10, total: 20 }])).toBeNull();
    const steady = freeSpaceChart([{ at: 0, free: 1000, total: 2000 }, { at: 10, free: 1000, total: 2000 }])!;
    expect(steady.line).toBe('M0.0,0.0 L300.0,0.0');  // a flat line at the top, 2% of max below it
    const falling = freeSpaceChart([{ at: 0, free: 1000, total: 2000 }, { at: 5, free: 900, total: 2000 }, { at: 10, free: 600, total: 2000 }])!;
    expect(falling.line).toBe('M0.0,0.0 L150.0,22.5 L300.0,90.0');
    expect(falling.area.endsWith('L300,90 L0,90 Z')).toBe(true);
    expect([falling.newest, falling.change]).toEqual([600, -400]);
    const empty = freeSpaceChart([{ at: 0, free: 0, total: 0 }, { at: 0, free: 0, total: 0 }])!;
    expect(empty.line).toBe('M0.0,0.0 L0.0,0.0');  // one byte of range: no division by zero
  });
});
