// My Clutter from the intro to the done screen: the sort of the home folder, every section of the review with
// its thumbnails, default picks that never tick a whole group, "Remove" into Recovery and Undo from the summary,
// and "Delete Permanently…" through its dialog. On the mock engine, and on the native test host when
// QUINDLE_TESTHOST names its binary (there the removed copies come back byte for byte). With QUINDLE_SHOTS set
// to a folder, a screenshot of each screen is saved there.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { copyFile, mkdir, readFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { watchedPage } from '../lib/browser.mjs';
import { assert, assertClean, eventually } from '../lib/expect.mjs';
import { startHost } from '../lib/testhost.mjs';

const binary = process.env.QUINDLE_TESTHOST;
const shots = process.env.QUINDLE_SHOTS;
const dist = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'dist');
const IMAGEMAGICK = '/usr/bin/convert-im6.q16';
const MB = 1_000_000;

// The module's command button by its label (its name also carries the shortcut).
const command = (page, label) =>
  page.locator('.command-button').filter({ has: page.locator('.command-button__label', { hasText: new RegExp(`^${label}$`) }) });

async function shoot(page, name) {
  if (!shots) return;
  await mkdir(shots, { recursive: true });
  await page.waitForTimeout(500);
  await page.screenshot({ path: join(shots, `${name}.png`) });
}

// Every duplicate card and every lookalike group keeps at least one member unticked.
async function noGroupWhollyTicked(page) {
  await page.getByRole('button', { name: /^Duplicates/ }).first().click();
  for (const card of await page.locator('.clutter-card').all()) {
    const boxes = card.getByRole('checkbox');
    const ticked = await card.locator('[role="checkbox"][aria-checked="true"]').count();
    assert.ok(ticked < (await boxes.count()), 'a duplicate set with every copy ticked');
  }
  await page.getByRole('button', { name: /^Similar images/ }).first().click();
  for (const card of await page.locator('.clutter-card').all()) {
    const tiles = card.locator('.clutter-tile');
    const picked = await card.locator('.clutter-tile[aria-pressed="true"]').count();
    assert.ok(picked < (await tiles.count()), 'a lookalike group with every photo ticked');
  }
}

export async function sortHome(page, prefix) {
  await page.getByRole('button', { name: /My Clutter/ }).first().click();
  await page.getByText('Folder to scan').waitFor();
  await shoot(page, `${prefix}-intro`);
  await page.getByRole('button', { name: 'Folder to scan' }).click();
  await page.getByRole('option', { name: /Choose a folder/ }).waitFor();
  await page.keyboard.press('Escape');
  await page.getByRole('button', { name: 'Scan — My Clutter' }).click();
  await page.getByText('Finding the clutter').waitFor();
  await page.getByText('Sorting your home folder').waitFor();
  await shoot(page, `${prefix}-scanning`);
  await command(page, 'Review').waitFor({ timeout: 60_000 });
  await page.getByText(/^worth a look\./).waitFor();
  await shoot(page, `${prefix}-results`);
  for (const label of ['Large and old files', 'Duplicates', 'Similar images', 'Downloads'])
    await page.locator('.clutter-results__row', { hasText: label }).waitFor();
}

export async function reviewEverySection(page, prefix) {
  await command(page, 'Review').click();
  await page.locator('.review-layout').waitFor();
  await page.getByRole('heading', { name: 'Large and old files' }).waitFor();
  await shoot(page, `${prefix}-large`);
  await noGroupWhollyTicked(page);
  await page.getByRole('button', { name: /^Duplicates/ }).first().click();
  await shoot(page, `${prefix}-duplicates`);
  await page.getByRole('button', { name: /^Similar images/ }).first().click();
  await eventually(async () => (await page.locator('.clutter-tile img').count()) > 0, { timeout: 15_000, message: 'thumbnails' });
  await shoot(page, `${prefix}-similar`);
  await page.getByRole('button', { name: /^Downloads/ }).first().click();
  await shoot(page, `${prefix}-downloads`);
}

// Remove the picks, look at the done screen, and put them back with Undo: the done screen then says what was put
// back, and what is left lists it again.
async function removeAndUndo(page, prefix) {
  await page.getByRole('button', { name: /^Duplicates/ }).first().click();
  const summary = await page.locator('.selection-summary').textContent();
  assert.ok(!/Nothing selected/.test(summary ?? ''), 'something is picked by default');
  await command(page, 'Remove').click();
  await page.getByText('Moved into Recovery').waitFor({ timeout: 30_000 });
  // The focus is on the result, not left where the Remove button was.
  await eventually(() => page.evaluate(() => document.activeElement?.classList.contains('title-block__title')),
    { message: 'the focus on the done screen\'s title' });
  await shoot(page, `${prefix}-done`);
  await page.getByRole('button', { name: 'Undo', exact: true }).click();
  await eventually(async () => (await page.getByRole('button', { name: 'Undo', exact: true }).count()) === 0
    || await page.getByRole('button', { name: 'Undo', exact: true }).isDisabled(), { timeout: 15_000, message: 'undo finished' });
  // The notice stands clear of the Done button, above it, centred on the main area beside the sidebar as the button is.
  const notice = await page.locator('.notice', { hasText: /put back\./ }).first().boundingBox();
  const done = await command(page, 'Done').boundingBox();
  const main = await page.locator('.main-area').boundingBox();
  const apart = (a, b) => a.x + a.width <= b.x || b.x + b.width <= a.x || a.y + a.height <= b.y || b.y + b.height <= a.y;
  assert.ok(notice && done && apart(notice, done) && notice.y + notice.height <= done.y,
    `the notice ${JSON.stringify(notice)} is over Done ${JSON.stringify(done)}`);
  const centre = (b) => b.x + b.width / 2;
  assert.ok(Math.abs(centre(notice) - centre(main)) <= 3,
    `the notice's centre ${centre(notice)} is not the main area's ${centre(main)}`);
  await page.getByText('Put back', { exact: true }).waitFor();
  assert.equal(await page.getByText('Moved into Recovery', { exact: true }).count(), 0);
  assert.match(await page.locator('.title-block__title').first().textContent(), /[1-9]/, 'the figure is what was put back');
  await shoot(page, `${prefix}-undone`);
}

async function deletePermanently(page, prefix) {
  await page.getByRole('button', { name: 'Review what is left' }).click();
  await page.getByRole('button', { name: /^Downloads/ }).first().click();
  await page.getByRole('checkbox', { name: 'Select all' }).click();
  await page.getByRole('button', { name: 'Delete Permanently…' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByText(/These are your files\. Deleting them skips Recovery/).waitFor();
  await page.locator('.overlay.is-shown').waitFor();
  await shoot(page, `${prefix}-delete-dialog`);
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await page.getByRole('button', { name: 'Delete Permanently…' }).click();
  await page.getByRole('dialog').getByRole('button', { name: /^Delete .* Permanently$/ }).click();
  await page.getByText('Deleted permanently').waitFor({ timeout: 30_000 });
  await shoot(page, `${prefix}-deleted`);
}

// Pictures for the lookalike search: a burst (sharp, then blurred), a re-saved copy, and one of its own.
export function pictures(home) {
  const pics = join(home, 'Pictures', 'Trip');
  const run = (args) => execFileSync(IMAGEMAGICK, args);
  run(['-size', '800x600', '-seed', '7', 'plasma:fractal', '-quality', '92', join(pics, 'IMG_1001.jpg')]);
  run([join(pics, 'IMG_1001.jpg'), '-blur', '0x3', '-quality', '92', join(pics, 'IMG_1002.jpg')]);
  run([join(pics, 'IMG_1001.jpg'), '-quality', '60', join(pics, 'IMG_1001 copy.jpg')]);
  run(['-size', '800x600', '-seed', '99', 'plasma:fractal', '-quality', '92', join(pics, 'IMG_2001.jpg')]);
}

export const tests = [
  {
    name: 'my clutter on the mock engine: sort, review every section, remove, undo and delete for good',
    async run({ context, origin }) {
      const init = () => {
        localStorage.setItem('vusk.onboarded', '1');
        localStorage.setItem('quindle.mock.scanMs', '800');
      };
      const watched = await watchedPage(context, origin, { init });
      const { page } = watched;
      await page.setViewportSize({ width: 1440, height: 900 });
      await page.goto(`${origin}/`);
      await sortHome(page, 'mock');
      await reviewEverySection(page, 'mock');
      await removeAndUndo(page, 'mock');
      await deletePermanently(page, 'mock');
      await assertClean(watched);
      await page.close();
    },
  },
  {
    name: 'my clutter on the test host: copies held in Recovery come back byte for byte',
    skip: () => !binary || !existsSync(binary) || !existsSync(IMAGEMAGICK),
    skipReason: 'QUINDLE_TESTHOST does not name the test host binary (or ImageMagick is missing)',
    async run({ context }) {
      const files = {
        'Movies/Holiday.mov': { bytes: 60 * MB, ageDays: 800 },
        'Movies/Holiday copy.mov': { bytes: 60 * MB, ageDays: 20 },
        'Documents/Report.pdf': { bytes: 3 * MB, ageDays: 30 },
        'Desktop/Report (1).pdf': { bytes: 3 * MB, ageDays: 5 },
        'Downloads/Installer.dmg': { bytes: 7 * MB, ageDays: 40 },
        'Downloads/Notes.zip': { bytes: 2 * MB, ageDays: 40 },
        'Downloads/tool_1.0_amd64.deb': { bytes: 1 * MB, ageDays: 40 },
        'Pictures/Trip/.keep': 0,
        'Pictures/Old/.keep': 0,
      };
      const host = await startHost(binary, dist, files);
      try {
        pictures(host.home);
        // An exact copy with the same name in another folder: its tile says which folder it is in.
        await copyFile(join(host.home, 'Pictures/Trip/IMG_2001.jpg'), join(host.home, 'Pictures/Old/IMG_2001.jpg'));
        const copy = join(host.home, 'Movies/Holiday.mov');
        const before = await readFile(copy);
        const { page: pageUrl } = host.info;
        const watched = await watchedPage(context, new URL(pageUrl).origin, { init: () => localStorage.setItem('vusk.onboarded', '1') });
        const { page } = watched;
        await page.setViewportSize({ width: 1440, height: 900 });
        await page.goto(pageUrl);
        await sortHome(page, 'host');
        // The headline names what is ticked: the older copies, the lookalikes and the two old installers.
        await page.getByText('Sorted your home folder').waitFor();
        assert.match(await page.locator('.title-block__blurb').first().textContent(),
          /^worth a look\. .+ is ticked — extra copies, lookalikes and old installers, keeping the best of each\.$/);
        await reviewEverySection(page, 'host');
        await page.getByRole('button', { name: /^Similar images/ }).first().click();
        const folders = await page.locator('.clutter-tile', { hasText: 'IMG_2001.jpg' }).locator('.clutter-tile__folder').allTextContents();
        assert.deepEqual(folders.sort(), ['~/Pictures/Old', '~/Pictures/Trip']);
        await page.getByRole('button', { name: /^Downloads/ }).first().click();
        for (const name of ['Installer.dmg', 'tool_1.0_amd64.deb'])
          assert.equal(await page.locator('.clutter-row', { hasText: name }).getByText('Installer', { exact: true }).count(), 1, name);
        assert.equal(await page.locator('.clutter-row', { hasText: 'Notes.zip' }).getByText('Installer', { exact: true }).count(), 0);
        await removeAndUndo(page, 'host');
        assert.ok(existsSync(copy), 'the older copy is back');
        assert.ok(before.equals(await readFile(copy)), 'the copy came back byte for byte');
        await deletePermanently(page, 'host');
        assert.ok(!existsSync(join(host.home, 'Downloads/Notes.zip')), 'deleted for good');
        assert.deepEqual(await watched.violations(), [], 'content-security-policy violations');
        await page.close();
      } finally {
        await host.stop();
      }
    },
  },
];
