import { describe, expect, it } from 'vitest';
import type { ActivitySample, ProcessRow } from '../../ipc/types';
import { batteryTone, heavyApps, vitals } from './rows';

const proc = (pid: number, cpu: number, memory: number, mine = true): ProcessRow => ({ pid, name: `p${pid}`, cpu, memory, app: null, mine });

const sample = (over: Partial<ActivitySample> = {}): ActivitySample => ({
  at: 0, cpu: 12, cores: [10, 14], load: [1, 2, 3], uptimeSecs: 15 * 86400, battery: null, processes: [],
  memory: { total: 8e9, used: 4e9, app: 3e9, wired: 5e8, compressed: 5e8, cached: 2e9, swapUsed: 0, swapTotal: 0, pressure: 1 },
  network: { receivedPerSec: 0, sentPerSec: 0, receivedTotal: 0, sentTotal: 0 }, disk: { readPerSec: 0, writtenPerSec: 0 }, ...over,
});

describe('performance rows', () => {
  it('lists only our heavy processes, busiest first', () => {
    expect(heavyApps([proc(1, 30, 1, false), proc(2, 26, 5), proc(3, 1, 2e9), proc(4, 80, 1), proc(5, 5, 1)]).map((p) => p.pid))
      .toEqual([4, 2, 3]);
  });
  it.each([[null, 'neutral'], ['Good', 'neutral'], ['GOOD', 'neutral'], ['Poor', 'risk'], ['Check Battery', 'risk'], ['Fair', 'warn']])(
    'battery health %s is %s', (health, tone) => expect(batteryTone(health)).toBe(tone));
  it('writes the battery card and the long uptime advice', () => {
    const cards = vitals(sample({ battery: { level: 0.5, onPower: false, charging: false, minutesLeft: 95, health: null } }));
    expect(cards.map((c) => c.title)).toEqual(['Memory pressure', 'Swap', 'Processor', 'Up for', 'Battery']);
    expect(cards[3].figure).toBe('15 days');
    expect(cards[4].lines).toEqual(['On battery', '1 h 35 min left']);
    expect(vitals(sample({ memory: { ...sample().memory, pressure: 0 } }))[0].figure).toBe('Not reported');
  });
});
