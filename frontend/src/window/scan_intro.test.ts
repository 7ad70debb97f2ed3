import { describe, expect, it } from 'vitest';
import type { VolumeInfo } from '../ipc';
import { chosenOption, entryScreen, leaveIntroOnScanStart, mapNotices, targetOptions, useIntro, type NoticeFacts } from './scan_intro';
import { createScanStore, type ScanDeps, type ScanStatus } from './scan';

const volume = (name: string, mountPoint: string): VolumeInfo => ({
  name, mountPoint, fsType: 'ext4', total: 1000, used: 400, free: 600, purgeable: 0, dev: 1, isNetwork: false, isRemovable: false,
});

describe('scan targets', () => {
  it('offers the disk at "/" first, whatever its place in the list, then home, then the other volumes', () => {
    const options = targetOptions([volume('Boot', '/boot'), volume('Root', '/')], null);
    expect(options.map((o) => o.label)).toEqual(['Root', 'Home folder', 'Boot']);
    expect(options[0]).toMatchObject({ target: { kind: 'entireMac' }, hint: '400 B of 1 KB used' });
    expect(options[2].target).toEqual({ kind: 'folder', path: '/boot' });
  });

  it('falls back to the first volume without one at "/", and to fixed texts before the list arrives', () => {
    expect(targetOptions([volume('Data', '/data')], null)[0].label).toBe('Data');
    expect(targetOptions(undefined, null)[0]).toMatchObject({ label: 'Computer', hint: 'The whole disk' });
  });

  it('adds a chosen folder once, and keeps a choice that is no longer offered on the first option', () => {
    const options = targetOptions([volume('Root', '/')], '/home/a/Movies', '/home/a');
    expect(options.at(-1)).toMatchObject({ label: 'Movies', hint: '~/Movies', target: { kind: 'folder', path: '/home/a/Movies' } });
    expect(targetOptions([volume('Root', '/'), volume('USB', '/media/usb')], '/media/usb')).toHaveLength(3);
    expect(chosenOption(options, { ...options[0], key: 'gone' })).toBe(options[0]);
  });
});

describe('the screen of the tab', () => {
  it.each<[ScanStatus, boolean, boolean, string]>([
    ['scanning', true, false, 'scanning'],
    ['scanning', false, true, 'scanning'],
    ['ready', false, true, 'map'],
    ['ready', true, true, 'intro'],
    ['ready', false, false, 'intro'],
    ['restored', false, true, 'intro'],
    ['failed', false, true, 'intro'],
    ['idle', false, false, 'intro'],
  ])('%s with intro %s and a summary %s shows the %s', (status, intro, hasSummary, screen) => {
    expect(entryScreen(status, intro, hasSummary)).toBe(screen);
  });

  it.each<[ScanStatus, boolean, string]>([
    ['scanning', false, 'intro'],
    ['scanning', true, 'intro'],
    ['ready', true, 'intro'],
  ])('a stopped scan still %s with a summary %s shows the %s', (status, hasSummary, screen) => {
    expect(entryScreen(status, true, hasSummary, true)).toBe(screen);
  });
});

describe('stopping from the scanning page', () => {
  it('returns to the intro before the stopped scan ends, and a newer scan takes the tab again', async () => {
    const cancels: Array<() => void> = [];
    const scan = createScanStore({
      client: {
        scanStart: async () => 1,
        scanCancel: () => new Promise<null>((resolve) => cancels.push(() => resolve(null))),
      } as unknown as ScanDeps['client'],
      settings: () => ({ exclusions: [], crossVolumes: false, autoSnapshot: false, notifications: false }),
      setTab: () => {}, resetView: () => {}, storage: null, inShell: false, homeDir: async () => null,
      notify: async () => {}, hasFocus: () => true, now: () => 0,
    });
    const shown = () => entryScreen(scan.getState().status, useIntro.getState().intro, scan.getState().summary !== null,
      useIntro.getState().stopped === scan.getState().generation);
    useIntro.setState({ intro: false, stopped: null });
    await scan.getState().start({ kind: 'home' });
    expect(shown()).toBe('scanning');
    useIntro.getState().stop(scan.getState().generation);
    void scan.getState().cancel();
    // The native side has not answered the cancel, and no message has come: the scan still says "scanning".
    expect(cancels).toHaveLength(1);
    expect(scan.getState().status).toBe('scanning');
    expect(shown()).toBe('intro');
    await scan.getState().start({ kind: 'entireMac' });
    expect(shown()).toBe('scanning');
    cancels[0]();
  });
});

describe('a scan started before the tab is on the page', () => {
  it('leaves the intro at its start, so a short scan that ends before the screen loads shows the map', async () => {
    const scan = createScanStore({
      client: { scanStart: async () => 1 } as unknown as ScanDeps['client'],
      settings: () => ({ exclusions: [], crossVolumes: false, autoSnapshot: false, notifications: false }),
      setTab: () => {}, resetView: () => {}, storage: null, inShell: false, homeDir: async () => null,
      notify: async () => {}, hasFocus: () => true, now: () => 0,
    });
    const unsubscribe = leaveIntroOnScanStart(scan);
    useIntro.setState({ intro: true, stopped: null });
    await scan.getState().start({ kind: 'home' });
    expect(useIntro.getState().intro).toBe(false);
    // A state change of the same scan (its stop) keeps the intro the stop asked for.
    useIntro.getState().stop(scan.getState().generation);
    scan.setState({ progress: null });
    expect(useIntro.getState().intro).toBe(true);
    unsubscribe();
  });
});

describe('notices above the map', () => {
  const facts = (over: Partial<NoticeFacts> = {}): NoticeFacts => ({
    fdaGranted: true, fdaDismissed: false, partial: false, files: 0, errors: 0, error: null, canRescan: true, ...over,
  });

  it('shows a stopped scan as partial with Rescan', () => {
    expect(mapNotices(facts({ partial: true, files: 1234 }))).toEqual([
      { key: 'partial', tone: 'neutral', text: 'Partial scan — stopped at 1,234 files.', action: 'rescan' }]);
  });

  it.each([
    [1, "1 folder couldn't be read. Its contents aren't counted."],
    [3, "3 folders couldn't be read. Their contents aren't counted."],
  ])('counts %i unreadable folders', (errors, text) => expect(mapNotices(facts({ errors }))[0].text).toBe(text));

  it('keeps the order, and hides unreadable folders while access is missing', () => {
    const notices = mapNotices(facts({ fdaGranted: false, partial: true, errors: 2, error: 'The scan could not start.' }));
    expect(notices.map((n) => n.key)).toEqual(['fda', 'partial', 'error']);
    expect(mapNotices(facts({ fdaGranted: false, fdaDismissed: true }))).toEqual([]);
  });
});
