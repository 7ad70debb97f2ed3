import { describe, expect, it } from 'vitest';
import type { ActivitySample, ProcessRow } from '../../ipc/types';
import { averageCpu, canQuit, displayName, memoryParts, uptimeText, workingHardest } from './rows';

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
  ])('display name of %o', (row, name) => expect(displayName(row)).toBe(name));

  it('averages over five samples, absent ones counting 0', () => {
    const history = [sample([p(1, 50)]), sample([p(1, 50), p(2, 10)]), sample([p(2, 10)]), sample([p(1, 10)]), sample([p(1, 10)]), sample([p(1, 10)])];
    const avg = averageCpu(history);
    expect(avg.get(1)).toBeCloseTo((50 + 10 + 10 + 10) / 5);
    expect(avg.get(2)).toBeCloseTo((10 + 10) / 5);
    expect(workingHardest(history, 'cpu').map((r) => r.pid)).toEqual([1]);
  });

  it('offers quit only for our own applications, never Quindle', () => {
    expect(canQuit(p(1, 0, { name: 'Zed', app: '/opt/Zed.app' }))).toBe(true);
    expect(canQuit(p(1, 0, { name: 'Zed', app: '/opt/Zed.app', mine: false }))).toBe(false);
    expect(canQuit(p(1, 0, { name: 'Quindle', app: '/opt/Quindle.app' }))).toBe(false);
    expect(canQuit(p(1, 0, { name: 'helper', app: '/opt/Zed.app' }))).toBe(false);
  });

  it.each([[59, '0 minutes'], [61, '1 minute'], [3 * 3600 + 60, '3 hours, 1 minute'], [86400 + 7200, '1 day, 2 hours']])(
    'uptime %d s', (s, text) => expect(uptimeText(s)).toBe(text));

  it('never reports negative free memory', () => {
    const parts = memoryParts({ total: 10, used: 0, app: 6, wired: 3, compressed: 2, cached: 1, swapUsed: 0, swapTotal: 0, pressure: 1 });
    expect(parts.at(-1)).toEqual({ label: 'Free', bytes: 0 });
  });
});
