// System status screens on the mock engine: Live Monitor, External Drives, Local Snapshots, Cloud Cleanup,
// Performance and the System Data dialog; then the same screens on the test host with fixtures and fake tools.
import { existsSync } from 'node:fs';
import { chmod, mkdir, truncate, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { watchedPage } from '../lib/browser.mjs';
import { assert, assertClean, eventually } from '../lib/expect.mjs';
import { startHost } from '../lib/testhost.mjs';

const onboarded = () => localStorage.setItem('vusk.onboarded', '1');
const openTool = async (page, name) => {
  await page.getByRole('button', { name: /^My Tools/ }).first().click();
  await page.getByRole('button', { name: `Open — ${name}` }).click();
};
const binary = process.env.QUINDLE_TESTHOST;
const dist = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'dist');
const shots = process.env.QUINDLE_SHOTS;

async function open(context, origin) {
  const watched = await watchedPage(context, origin, { init: onboarded });
  await watched.page.setViewportSize({ width: 1440, height: 900 });
  await watched.page.goto(`${origin}/`);
  return watched;
}

export const tests = [
  {
    name: 'Live Monitor shows live samples and orders the processes',
    async run({ context, origin }) {
      const watched = await open(context, origin);
      const { page } = watched;
      await openTool(page, 'Live Monitor');
      await page.getByText('This computer, measured every second.').waitFor({ timeout: 5000 });
      await page.getByRole('heading', { name: 'Working hardest' }).waitFor();
      assert.ok((await page.locator('.proc-row').count()) > 0);
      await page.getByRole('group', { name: 'Order by' }).getByRole('button', { name: 'Memory' }).click();
      await page.getByRole('group', { name: 'Monitor shows' }).getByRole('button', { name: 'Storage' }).click();
      assert.equal(await page.evaluate(() => localStorage.getItem('quindle.monitor.mode')), 'storage');
      await page.getByRole('heading', { name: 'Volumes' }).waitFor();
      await page.getByRole('heading', { name: "What's growing" }).waitFor();
      await page.getByRole('heading', { name: 'Free space' }).waitFor();
      await page.getByRole('group', { name: 'Window' }).getByRole('button', { name: 'Last hour' }).click();
      assert.equal(await page.getByRole('group', { name: 'Window' }).getByRole('button', { name: 'Last hour' }).getAttribute('aria-pressed'), 'true');
      await page.getByRole('group', { name: 'Monitor shows' }).getByRole('button', { name: 'Activity' }).click();
      await page.getByRole('heading', { name: 'Working hardest' }).waitFor();
      await assertClean(watched);
      await page.close();
    },
  },
  {
    name: 'External Drives ejects a drive; Time Machine deletes a chosen snapshot and says so',
    async run({ context, origin }) {
      const watched = await open(context, origin);
      const { page } = watched;
      await openTool(page, 'External Drives');
      await page.getByRole('button', { name: 'Eject' }).first().click();
      await page.getByText(/is ejected\. It is safe to disconnect\./).waitFor();
      await page.getByText('No external drives').waitFor();
      await page.getByRole('button', { name: 'My Tools' }).first().click();
      await page.getByRole('button', { name: 'Open — Local Snapshots' }).click();
      await page.getByRole('checkbox', { name: /^Select the snapshot from/ }).first().click();
      await page.getByText('1 snapshot selected. An administrator\'s password is asked for once.').waitFor();
      await page.getByRole('button', { name: 'Delete…' }).click();
      await page.getByRole('button', { name: 'Delete 1 snapshot' }).click();
      await page.getByText('1 snapshot deleted, confirmed by listing them again.').waitFor();
      await assertClean(watched);
      await page.close();
    },
  },
  {
    name: 'Cloud Cleanup picks month-old iCloud files and releases them',
    async run({ context, origin }) {
      const watched = await open(context, origin);
      const { page } = watched;
      await page.getByRole('button', { name: /^Cloud Cleanup/ }).first().click();
      await page.getByRole('button', { name: /^Scan/ }).click();
      await page.getByText('Scan complete').waitFor();
      await page.getByRole('button', { name: 'Review Details' }).click();
      await page.getByText(/^Removes the copy on this computer only\./).waitFor();
      assert.equal(await page.getByRole('checkbox', { name: /^Select Dropbox/ }).isDisabled(), true);
      await page.getByRole('button', { name: /^Remove Local Copies/ }).click();
      await page.getByText(/removed · still in the cloud$/).waitFor();
      await assertClean(watched);
      await page.close();
    },
  },
  {
    name: 'Performance runs the recommended tasks and shows each one done',
    async run({ context, origin }) {
      const watched = await open(context, origin);
      const { page } = watched;
      await page.getByRole('button', { name: /^Performance/ }).first().click();
      await page.getByRole('button', { name: /^Scan/ }).click();
      await page.getByText('Looking at what slows you down').waitFor();
      await page.getByText('Scan complete').waitFor();
      await page.getByRole('button', { name: /^Run/ }).click();
      await page.getByText('Maintenance complete').waitFor({ timeout: 10000 });
      await assertClean(watched);
      await page.close();
    },
  },
  {
    name: 'Explain System Data opens from Divuv Uzuv and closes with Escape',
    async run({ context, origin }) {
      const watched = await open(context, origin);
      const { page } = watched;
      await page.getByRole('button', { name: /^Divuv Uzuv/ }).first().click();
      await page.getByRole('button', { name: 'Explain System Data' }).click();
      const dialog = page.getByRole('dialog', { name: 'What System Data is made of' });
      await dialog.getByText(/measured across/).waitFor();
      await dialog.getByText('Not readable').waitFor();
      await page.keyboard.press('Escape');
      await eventually(async () => (await dialog.count()) === 0, { message: 'the dialog to close' });
      await assertClean(watched);
      await page.close();
    },
  },
  {
    name: 'the five screens on the test host with fixtures and fake tools',
    skip: () => !binary || !existsSync(binary),
    skipReason: 'QUINDLE_TESTHOST does not name the test host binary',
    async run({ context }) {
      const stamp = new Date(Date.now() - 3600_000).toISOString().replace(/[-:T]/g, '').slice(0, 14);
      const name = `com.apple.TimeMachine.${stamp.slice(0, 4)}-${stamp.slice(4, 6)}-${stamp.slice(6, 8)}-${stamp.slice(8, 14)}.local`;
      const cloud = 'Library/Mobile Documents/com~apple~CloudDocs';
      const host = await startHost(binary, dist, {
        '.cache/thumbnails/big.png': 3_000_000,
        '.local/share/app/db.sqlite': 900_000,
        [`${cloud}/Movies/trip.mov`]: 4_000_000,
        [`${cloud}/only-cloud.zip`]: 0,
        'Dropbox/notes.txt': 20_000,
      }, { prefix: 'quindle-system-', async prepare({ root, home }) {
        await truncate(join(home, cloud, 'only-cloud.zip'), 8_000_000);  // sparse: its bytes are in the cloud only
        const tools = join(root, 'tools');
        await mkdir(tools, { recursive: true });
        await writeFile(join(tools, 'tmutil'), `#!/bin/sh\n[ "$1" = listlocalsnapshots ] && echo ${name}\nexit 0\n`);
        await chmod(join(tools, 'tmutil'), 0o755);
        // iCloud's own tool, as a Mac has it: only with it are iCloud files offered for release.
        await writeFile(join(tools, 'brctl'), '#!/bin/sh\nexit 0\n');
        await chmod(join(tools, 'brctl'), 0o755);
        // The XDG folders inside this home, as a desktop keeps them: the System Data dialog measures the caches above.
        return { XDG_DATA_HOME: join(home, '.local/share'), XDG_STATE_HOME: join(home, '.local/state'),
          XDG_CONFIG_HOME: join(home, '.config'), XDG_CACHE_HOME: join(home, '.cache'),
          QUINDLE_TEST_TOOLS: JSON.stringify({ tmutil: join(tools, 'tmutil'), brctl: join(tools, 'brctl') }),
          // The system's own places (the journal, apt's downloads, ...) are read in this fixture, not on the machine.
          QUINDLE_TEST_ROOTS: JSON.stringify({ var: root, tmp: root }) };
      } });
      try {
        const origin = new URL(host.info.page).origin;
        const watched = await open(context, origin);
        const { page } = watched;
        const shoot = async (what) => shots && page.screenshot({ path: join(shots, `testhost-${what}.png`) });

        await openTool(page, 'Live Monitor');
        await page.getByText('This computer, measured every second.').waitFor({ timeout: 10000 });
        await page.waitForTimeout(2500);
        await shoot('monitor');
        // Nothing scanned yet: the folder watch is refused and the page says so.
        await page.getByRole('group', { name: 'Monitor shows' }).getByRole('button', { name: 'Storage' }).click();
        await page.getByText('Not watching anything yet.').waitFor();
        await page.getByText('Starting the watch…').waitFor();
        await page.locator('.volume-row').first().waitFor({ timeout: 10000 });
        await shoot('monitor-storage');
        await page.getByRole('group', { name: 'Monitor shows' }).getByRole('button', { name: 'Activity' }).click();
        await page.getByRole('button', { name: 'My Tools' }).first().click();
        await page.getByRole('button', { name: 'Open — External Drives' }).click();
        await page.getByText('No external drives').waitFor({ timeout: 10000 });
        await shoot('drives');
        await page.getByRole('button', { name: 'My Tools' }).first().click();
        await page.getByRole('button', { name: 'Open — Local Snapshots' }).click();
        await page.getByText(name).waitFor();
        await shoot('timemachine');

        await page.getByRole('button', { name: /^Cloud Cleanup/ }).first().click();
        await page.getByRole('button', { name: /^Scan/ }).click();
        await page.getByText('Scan complete').waitFor({ timeout: 10000 });
        await page.getByRole('button', { name: 'Review Details' }).click();
        await page.getByText('trip.mov').waitFor();
        await page.getByText(/In the cloud only: 8\.00 MB in 1 files/).waitFor();
        await shoot('cloud');

        await page.getByRole('button', { name: /^Performance/ }).first().click();
        await page.getByRole('button', { name: /^Scan/ }).click();
        await page.getByText('Scan complete').waitFor({ timeout: 10000 });
        await page.getByRole('button', { name: 'Review Details' }).click();
        // The thumbnail cache of this home is the user's own: its task runs here without a password.
        await page.getByText('Reset thumbnails').first().waitFor();
        await shoot('performance');

        await page.getByRole('button', { name: /^Divuv Uzuv/ }).first().click();
        await page.getByRole('button', { name: 'Explain System Data' }).click();
        const dialog = page.getByRole('dialog', { name: 'What System Data is made of' });
        await dialog.getByText('App caches').waitFor({ timeout: 10000 });
        assert.ok(await dialog.getByText('1 snapshot, the newest').count() === 1);
        await shoot('sysdata');
        assert.deepEqual(watched.problems.filter((p) => !p.startsWith('console: ')), [], 'page errors');
        await page.close();
      } finally {
        await host.stop();
      }
    },
  },
];
