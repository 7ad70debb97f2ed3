import { describe, expect, it } from 'vitest';
import type { ActivitySample, ProcessRow } from '../../ipc';
import { appNameOf, memoryChart } from './chart';

const proc = (name: string, app: string | null, memory: number): ProcessRow => ({ pid: 1, name, cpu: 0, memory, app, mine: true });

describe('the memory chart', () => {
  it.each([
    ['/Applications/Google Chrome.app', 'Google Chrome Helper', 'Google Chrome'],
    ['/usr/share/applications/firefox.desktop', 'firefox-bin', 'firefox'],
    [null, 'Xorg', 'Xorg'],
  ])('names %s / %s as %s', (app, name, shown) => expect(appNameOf({ app, name })).toBe(shown));

  it("names a desktop entry's program by the entry's Name", () =>
    expect(appNameOf({ app: '/usr/share/applications/org.example.Napper.desktop', name: 'napper', appName: 'Napper Notes' })).toBe('Napper Notes'));

  it('adds up the processes of one app, folds past six, then adds wired and compressed memory', () => {
    const processes = [proc('Chrome Helper', '/A/Chrome.app', 300), proc('Chrome', '/A/Chrome.app', 200),
      ...Array.from({ length: 7 }, (_, i) => proc(`p${i}`, null, 70 - i))];
    const sample = { processes, memory: { wired: 40, compressed: 10 } } as unknown as ActivitySample;
    const root = memoryChart(sample);
    expect(root.name).toBe('Memory');
    const names = root.children!.map((c) => c.name);
    expect(names.slice(0, 1)).toEqual(['Chrome']);
    expect(root.children![0].value).toBe(500);
    expect(names.slice(6)).toEqual(['Other apps', 'Wired', 'Compressed']);
    expect(root.children![6].value).toBe(64 + 65);
    expect(root.children![7]).toEqual({ name: 'Wired', value: 40, tone: 'muted', hint: 'Kept for the system itself' });
  });
});
