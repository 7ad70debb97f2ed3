import { describe, expect, it } from 'vitest';
import type { ActivitySample, MaintenanceTask, ProcessRow } from '../../ipc/types';
import { batteryTone, heavyApps, heavyEmpty, maintenanceFigures, tasksBlurb, vitals } from './rows';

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
  it('says nothing works hard only while the whole load is low, whoever carries it', () => {
    const cores = Array.from({ length: 8 }, () => 50);
    expect(heavyEmpty(sample({ cores, load: [3.9, 2, 1] })).title).toBe('Nothing is working hard');
    expect(heavyEmpty(null).title).toBe('Nothing is working hard');
    const busy = heavyEmpty(sample({ cores, load: [4.1, 3, 2], processes: [proc(1, 18, 1), proc(9, 22, 1, false)] }));
    expect(busy.title).toBe('No one app is working hard');
    expect(busy.body).toBe('The processor is busy, at a load of 4.1 on 8 cores, but no app of yours uses much of it: the work is spread over many processes, or done by the system or other accounts. The busiest process is p9, at 22%.');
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
  // What the sysfs battery gives is what the card says; there is no settings pane to send the user to.
  it.each([
    ['its health, no time', 'Poor', null, 'Time left not reported', 'The battery reports its health as "Poor".'],
    ['no health', null, 95, '1 h 35 min left', 'The battery does not report its health.'],
  ])('says of a battery with %s what it reports', (_what, health, minutesLeft, line, text) => {
    const card = vitals(sample({ battery: { level: 0.5, onPower: false, charging: false, minutesLeft, health } }))[4];
    expect([card.lines[1], card.text]).toEqual([line, text]);
  });
});

describe('maintenance figures', () => {
  const task = (id: string, unavailable: string | null = null): MaintenanceTask => ({
    id: id as MaintenanceTask['id'], title: id, summary: '', needsAdmin: false, recommended: true, lastRun: null, unavailable,
  });
  const off = 'Not available on this system.';
  it.each([
    ['picked tasks', [task('a'), task('b')], 2, '2 recommended', '2 tasks'],
    ['every task unavailable', [task('a', off), task('b', off)], 0, 'Not available here', 'No maintenance can run here'],
    ['no list at all', [], 0, 'Not checked', 'Maintenance not checked'],
    ['some can run and none is due', [task('a', off), task('b')], 0, 'Up to date', 'All maintenance done'],
  ])('%s', (_what, tasks, picked, step, title) => {
    const f = maintenanceFigures(tasks, picked);
    expect([f.step, f.title]).toEqual([step, title]);
  });
  it.each([
    ['every task unavailable', [task('a', off), task('b', off)], 'None of these tasks is available on this system.'],
    ['some can run', [task('a', off), task('b')], 'The housekeeping this system has tools for but does not run by itself. Recommended ones are ticked.'],
  ])('heads the list of tasks when %s', (_what, tasks, line) => expect(tasksBlurb(tasks)).toBe(line));
});
