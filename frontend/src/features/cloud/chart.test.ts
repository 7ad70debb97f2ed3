import { describe, expect, it } from 'vitest';
import type { CloudFolder } from '../../ipc';
import { cloudChart, localBytes } from './chart';

const folder = (name: string, localBytes: number, localFiles: number, cloudBytes: number) =>
  ({ id: 'other', name, root: `/c/${name}`, localBytes, localFiles, cloudFiles: 0, cloudBytes, largest: [], evictable: true }) as CloudFolder;

describe('the cloud chart', () => {
  it('shows per provider what is here and what is only in the cloud', () => {
    const providers = [folder('iCloud Drive — Desktop and Documents', 300, 1, 900), folder('Dropbox', 50, 4, 0)];
    const root = cloudChart(providers);
    expect(root.name).toBe('Clouds');
    expect(root.children!.map((c) => c.name)).toEqual(['iCloud Drive', 'Dropbox']);
    expect(root.children![0].children).toEqual([
      { name: 'On this computer', value: 300, hint: '1 file' },
      { name: 'In the cloud only', value: 900, tone: 'muted', hint: 'Takes no space here' },
    ]);
    expect(root.children![1].children![0].hint).toBe('4 files');
    expect(localBytes(providers)).toBe(350);
  });
});
