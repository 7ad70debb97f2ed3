import { describe, expect, it } from 'vitest';
import type { AppRecord } from '../../ipc';
import { valueOf } from '../../ui/charts/data';
import { appsChart } from './chart';

const app = (name: string, bytes: number, source: AppRecord['source'], system = false): AppRecord =>
  ({ bundleId: name, name, version: '1.0', path: `/Applications/${name}.app`, source, system, bundleBytes: bytes, lastUsed: null });

describe('the apps chart', () => {
  it('splits the user’s apps into App Store and Downloaded, leaving system apps out', () => {
    const root = appsChart([app('Pages', 50, 'appStore'), app('Firefox', 300, 'developerId'), app('Finder', 999, 'system', true),
      app('Tool', 20, 'unknown')]);
    expect(root.name).toBe('Apps');
    expect(root.children!.map((c) => [c.name, valueOf(c)])).toEqual([['App Store', 50], ['Downloaded', 320]]);
    expect(root.children![0].children).toEqual([{ name: 'Pages', value: 50, hint: '1.0' }]);
  });

  it('names the store Flatpak when its apps are Flatpak apps', () => {
    const notes = { ...app('Notes', 70, 'appStore'), path: '/var/lib/flatpak/app/org.example.Notes' };
    expect(appsChart([notes, app('Tool', 20, 'unknown')]).children!.map((c) => c.name)).toEqual(['Flatpak', 'Downloaded']);
  });

  it('drops an empty half and folds past ten apps', () => {
    const root = appsChart(Array.from({ length: 12 }, (_, i) => app(`A${i}`, 100 - i, 'developerId')));
    expect(root.children!.map((c) => c.name)).toEqual(['Downloaded']);
    expect(root.children![0].children).toHaveLength(11);
    expect(root.children![0].children![10]).toMatchObject({ name: 'Other apps', value: 90 + 89, hint: '2 more' });
  });
});
