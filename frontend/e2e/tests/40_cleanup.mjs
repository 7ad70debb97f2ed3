// The Cleanup module: against the mock engine, and against the native test host on a home full of junk, where a
// clean removes caches for good, holds the rest, and Undo from the summary brings the held items back.
import { existsSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { watchedPage } from '../lib/browser.mjs';
import { startHost } from '../lib/testhost.mjs';
import { assert, assertClean, assertCleanOnHost, cutWithoutTitle, eventually } from '../lib/expect.mjs';

const binary = process.env.QUINDLE_TESTHOST;
const dist = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'dist');
const onboarded = () => localStorage.setItem('vusk.onboarded', '1');

async function openCleanup(page) {
  await page.getByRole('navigation', { name: 'Sections', exact: true }).waitFor();
  await page.getByRole('button', { name: /^Cleanup/ }).first().click();
  await page.getByRole('button', { name: 'Scan — Cleanup' }).waitFor();
}

// A home with junk of every shelf the Linux places fill, and a Downloads installer that is held when cleaned.
const INSTALLER = 'Downloads/Setup.DMG';
const HOME = {
  'Library/Caches/com.example.viewer/cache.db': 300_000,
  'Library/Caches/com.apple.nsurlsessiond/download': 30_000,
  '.cache/thumbnails/large/a.png': 90_000,
  '.cache/pip/http/wheel': 50_000,
  '.local/share/Trash/files/old.txt': 20_000,
  'Library/Developer/Xcode/DerivedData/App-abcdefghijklmnopqrstuvwxyzab/Build/out.o': 60_000,
  [INSTALLER]: 70_000,
};

// Patterned bytes, so that an undo that brings back the wrong content shows.
const startJunkHost = () => startHost(binary, dist, Object.fromEntries(Object.entries(HOME).map(([path, bytes]) =>
  [path, Buffer.from(Array.from({ length: bytes }, (_, i) => (i * 31 + path.length) % 251))])),
{ prefix: 'quindle-junk-', prepare: () => ({ XDG_CACHE_HOME: null }) });

const exists = (path) => existsSync(path);

export const tests = [
  {
    name: 'Cleanup on the mock engine: scan with steps, shelves, review with reasons, clean, done',
    async run({ context, origin }) {
      const watched = await watchedPage(context, origin, { init: () => {
        localStorage.setItem('vusk.onboarded', '1');
        localStorage.setItem('quindle.mock.pace', '2');
      } });
      const { page } = watched;
      await page.goto(`${origin}/`);
      await openCleanup(page);
      await page.getByRole('button', { name: 'Scan — Cleanup' }).click();
      await page.getByText('Looking for junk').waitFor();
      await page.getByRole('button', { name: 'Stop scanning' }).waitFor();
      const steps = page.locator('.step-list .step__label');
      assert.deepEqual(await steps.allTextContents(),
        ['User cache files', 'Log files', 'Mail attachments', 'Trash', 'Developer tools']);
      await page.getByText('Scan complete').waitFor({ timeout: 20000 });
      for (const shelf of ['System Junk', 'App Junk', 'Developer', 'Devices and Installers', 'Mail Attachments', 'Trash Bins'])
        await page.locator('.shelf-row__label', { hasText: shelf }).waitFor();
      await page.getByRole('button', { name: 'Review Details' }).click();
      await page.getByRole('button', { name: 'Back', exact: true }).waitFor();
      // A group whose items are all protected has a lock, not a box.
      await page.getByRole('img', { name: 'Docker is left alone' }).waitFor();
      await page.getByRole('button', { name: /Simulators/ }).click();
      const code = page.locator('.junk-item__why code', { hasText: 'xcrun simctl delete unavailable' });
      await code.waitFor();
      // At the window's narrowest, every name, path and group cut short keeps its whole text as a title.
      await page.setViewportSize({ width: 1180, height: 760 });
      for (const group of ['Simulators', 'iPhone and iPad backups', 'App caches']) {
        await page.getByRole('button', { name: new RegExp(group) }).click();
        await page.locator('.junk-item').first().waitFor();
        assert.deepEqual(await cutWithoutTitle(page), [], `${group} at 1180 px`);
      }
      await page.setViewportSize({ width: 1440, height: 900 });
      await page.getByText('Google Chrome is open. Quit it, then clean this.').waitFor();
      assert.equal(await page.getByRole('checkbox', { name: 'Select Chrome · Code Cache' }).count(), 0, 'protected: no box');
      await page.getByRole('checkbox', { name: 'Select Slack · Offline web data' }).click();
      const summary = await page.locator('.selection-summary').textContent();
      assert.match(summary, /^\d+ items · /);
      await page.locator('.module-screen__action').getByRole('button', { name: /^Clean/ }).click();
      await page.getByText('Cleaning junk').or(page.getByText('Verifying on the disk')).first().waitFor();
      await page.getByText('Cleanup complete').waitFor({ timeout: 30000 });
      await page.getByRole('button', { name: 'Undo' }).waitFor();
      await page.getByRole('button', { name: /^Review .* left$/ }).waitFor();
      await page.getByRole('button', { name: 'Done', exact: false }).last().click();
      await page.getByRole('button', { name: 'Scan — Cleanup' }).waitFor();
      await assertClean(watched);
      await page.close();
    },
  },
  {
    name: 'Cleanup on the test host: live steps, review, clean (caches for good, the rest held), undo',
    skip: () => !binary || !existsSync(binary),
    skipReason: 'QUINDLE_TESTHOST does not name the test host binary',
    async run({ context }) {
      const host = await startJunkHost();
      try {
        const { page: pageUrl } = host.info;
        const watched = await watchedPage(context, new URL(pageUrl).origin, { init: onboarded });
        const { page } = watched;
        const progress = [];
        page.on('response', async (res) => {
          if (!res.url().includes('/__pull')) return;
          try {
            for (const f of await res.json()) if (f.t === 'c' && f.m && 'label' in f.m) progress.push(f.m);
          } catch { /* a long poll cut short */ }
        });
        await page.goto(pageUrl);
        await openCleanup(page);
        await page.getByRole('button', { name: 'Scan — Cleanup' }).click();
        await page.getByText('Scan complete').waitFor({ timeout: 30000 });
        await eventually(() => progress.length >= 8, { message: `live progress (${JSON.stringify(progress)})` });
        assert.deepEqual(progress.slice(0, 5).map((p) => [p.label, p.done, p.total]),
          [['User cache files', 0, 28], ['Log files', 1, 28], ['Mail attachments', 2, 28], ['Mail attachments', 3, 28], ['Trash', 4, 28]]);
        await page.locator('.shelf-row__label', { hasText: 'Developer' }).waitFor();
        await page.getByRole('button', { name: 'Review Details' }).click();
        await page.getByRole('button', { name: /Old installers/ }).click();
        await page.getByText('Held in Recovery for 7 days, so Undo can put it back.').waitFor();
        await page.getByRole('checkbox', { name: 'Select Setup.DMG' }).click();
        await page.getByRole('button', { name: /User cache files/ }).click();
        await page.getByText("macOS's own downloads in progress, including system and app updates.").waitFor();
        const before = await readFile(join(host.home, INSTALLER));
        await page.locator('.module-screen__action').getByRole('button', { name: /^Clean/ }).click();
        await page.getByText(/^Cleanup complete|^Cleanup finished/).waitFor({ timeout: 30000 });
        // Caches are gone for good, the installer is held, the protected download stays.
        assert.equal(exists(join(host.home, 'Library/Caches/com.example.viewer')), false);
        assert.equal(exists(join(host.home, '.cache/pip')), false);
        assert.equal(exists(join(host.home, INSTALLER)), false);
        assert.equal(exists(join(host.home, 'Library/Caches/com.apple.nsurlsessiond/download')), true);
        await page.getByText(/Moved to Recovery 1\b/).waitFor();
        await page.getByRole('button', { name: 'Undo' }).click();
        await eventually(() => exists(join(host.home, INSTALLER)), { message: 'the installer back' });
        assert.ok(before.equals(await readFile(join(host.home, INSTALLER))), 'byte for byte');
        await page.screenshot({ path: process.env.QUINDLE_SHOTS ? join(process.env.QUINDLE_SHOTS, 'host-done.png') : join(tmpdir(), 'cleanup-host-done.png') });
        await assertCleanOnHost(watched);
        await page.close();
      } finally {
        await host.stop();
      }
    },
  },
];
