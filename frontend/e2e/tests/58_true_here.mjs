// On the test host (QUINDLE_TESTHOST names it), what the screens say of this system is true of it: the welcome's
// access step, Settings' hints, logs folder and update check, Cloud Cleanup's note on an old file it cannot
// release, Protection's signature source and permission list, the System Data dialog's paths, Time Machine's
// absence. Settings opened from the sidebar is a second tab that polls as its own window, so a scan in the first
// runs to its end. With QUINDLE_SHOTS set to a folder, each screen is saved there at 1440 x 900 and 1180 x 760.
import { existsSync } from 'node:fs';
import { mkdir } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { watchedPage } from '../lib/browser.mjs';
import { assert, assertCleanOnHost, eventually } from '../lib/expect.mjs';
import { eicarText, shippedRulesRoot, startHost } from '../lib/testhost.mjs';

const binary = process.env.QUINDLE_TESTHOST;
const dist = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'dist');
const shots = process.env.QUINDLE_SHOTS;
const SIZES = [[1440, 900], [1180, 760]];

// Gives the window a new size and waits until the page has taken it: the viewport says so, no finite animation or
// transition runs and every box of the page stays where it is from one frame to the next (parts that measure
// themselves lay out again after a resize, later on a busy machine).
async function resize(page, width, height) {
  await page.setViewportSize({ width, height });
  await eventually(() => page.evaluate(async ([width, height]) => {
    const boxes = () => [...document.querySelectorAll('body *')]
      .map((el) => (el instanceof HTMLElement ? `${el.offsetLeft},${el.offsetTop},${el.offsetWidth},${el.offsetHeight}` : ''))
      .join('|');
    if (window.innerWidth !== width || window.innerHeight !== height) return false;
    const before = boxes();
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const moving = document.getAnimations().some((a) =>
      a.playState === 'running' && Number.isFinite(a.effect?.getComputedTiming().endTime));
    return !moving && boxes() === before;
  }, [width, height]), { message: `the page laid out at ${width} x ${height}` });
}

// Saves the screen at both sizes, and checks that at each nothing of the main column leaves the window.
async function look(page, name) {
  for (const [width, height] of SIZES) {
    await resize(page, width, height);
    const spill = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(spill <= 0, `${name} at ${width} x ${height} is wider than the window by ${spill} px`);
    if (shots) {
      await mkdir(shots, { recursive: true });
      await page.screenshot({ path: join(shots, `${name}-${width}x${height}.png`) });
    }
  }
  await page.setViewportSize({ width: 1440, height: 900 });
}

const sections = (page) => page.getByRole('navigation', { name: 'Sections', exact: true });
const openSection = (page, label) => sections(page).getByRole('button', { name: new RegExp(`^${label}`) }).click();
const notice = (page, text) => page.getByText(text, { exact: true }).first().waitFor({ timeout: 15000 });
const boxOf = (locator) => locator.boundingBox();
const overlaps = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

const YEARS_AGO = 730;

export const tests = [
  {
    name: 'the texts tell what is true on this system, and a second tab takes no frames from the first',
    skip: () => !binary || !existsSync(binary),
    skipReason: 'QUINDLE_TESTHOST does not name the test host binary',
    async run({ context }) {
      const system = await shippedRulesRoot(binary);
      const host = await startHost(binary, dist, {
        'Dropbox/Taxes/2024-return.pdf': { bytes: 400_000, ageDays: YEARS_AGO },
        'Dropbox/notes.txt': { bytes: 3_000, ageDays: 2 },
        'Downloads/invoice-viewer.sh': `#!/bin/sh\necho '${eicarText()}'\n`,
        'Documents/report.txt': 50_000,
        '.cache/thumbnails/big.png': 200_000,
      }, {
        // The state and cache folders in their default places below HOME, so the logs folder and the System Data
        // dialog's caches are shown in "~" form.
        prepare: () => ({ XDG_STATE_HOME: null, XDG_CACHE_HOME: null, QUINDLE_TEST_ROOTS: JSON.stringify({ system }) }),
      });
      try {
        const { page: pageUrl } = host.info;
        const origin = new URL(pageUrl).origin;
        const watched = await watchedPage(context, origin);
        const { page } = watched;
        await page.setViewportSize({ width: 1440, height: 900 });
        await page.goto(pageUrl);

        // 1. The welcome: access is always there on Linux, so the step says what stays closed instead.
        const welcome = page.getByRole('dialog', { name: 'Welcome to Quindle' });
        await welcome.getByRole('button', { name: 'Continue' }).click();
        await welcome.getByText('Some folders are private to other accounts.').waitFor();
        await welcome.getByText('Open. Quindle can see everything you can.').waitFor();
        assert.equal(await welcome.getByText('private to macOS', { exact: false }).count(), 0);
        assert.equal(await welcome.getByRole('button', { name: 'Open System Settings' }).count(), 0);
        await look(page, 'welcome-access');  // once the words have risen
        await welcome.getByRole('button', { name: 'Continue' }).click();
        await welcome.getByRole('button', { name: 'Not now' }).click();

        // 2. Settings from the sidebar: the test host has no window of its own for it, so the page opens a tab
        // that names its window. A home scan started just before still runs to its end in the first tab.
        assert.equal(await page.evaluate(() => window.__QUINDLE_HOST__.window), 'main');
        await page.keyboard.press('Control+k');
        await page.getByRole('combobox', { name: 'Go to anything' }).fill('scan home');
        await page.getByRole('option', { name: /^Scan Home/ }).waitFor();
        const opened = context.waitForEvent('page');
        await page.keyboard.press('Enter');
        await page.locator('.sidebar__settings').click();
        const settings = await opened;
        await settings.getByRole('navigation', { name: 'Settings sections' }).waitFor();
        assert.equal(await settings.evaluate(() => window.__QUINDLE_HOST__.window), 'settings', 'the tab polls as settings');
        assert.match(settings.url(), /\?w=settings#settings$/);
        await page.locator('.map-header__meta').waitFor({ timeout: 30000 });
        await eventually(async () => / · \d+ files · \d+ folders/.test(await page.locator('.map-header__meta').textContent()),
          { timeout: 30000, message: 'the scan in the first tab reached its end' });

        // A tab opened at "#settings" without naming its window is labelled by that name too.
        const typed = await context.newPage();
        await typed.goto(`${pageUrl}#settings`);
        await typed.getByRole('navigation', { name: 'Settings sections' }).waitFor();
        assert.equal(await typed.evaluate(() => window.__QUINDLE_HOST__.window), 'settings');
        await typed.close();

        // Settings' texts, true here.
        await settings.setViewportSize({ width: 1440, height: 900 });
        await settings.getByText('Takes effect the next time you log in — your desktop starts what its autostart folder lists.').waitFor();
        await look(settings, 'settings-general');
        await settings.getByRole('button', { name: 'Appearance' }).click();
        await settings.getByText('Decimal counts 1 GB as a billion bytes, as disk makers do. Binary counts 1 GiB as 2³⁰.').waitFor();
        assert.equal(await settings.getByText('Finder', { exact: false }).count(), 0);
        await settings.getByRole('button', { name: 'Care' }).click();
        await settings.getByText('checked against Quindle\'s own malware signatures within a minute', { exact: false }).waitFor();
        await settings.getByRole('button', { name: 'Updates' }).click();
        await settings.getByRole('button', { name: 'Check for updates' }).click();
        await notice(settings, 'This build of Quindle cannot check for updates: it has no update address.');
        assert.equal(await settings.getByText('Check the connection', { exact: false }).count(), 0);
        await look(settings, 'settings-updates');
        await settings.getByRole('button', { name: 'About' }).click();
        await settings.getByRole('button', { name: 'Where are the logs?' }).click();
        await notice(settings, 'Logs are in ~/.local/state/com.quenmarrow.quindle/logs.');
        await look(settings, 'settings-logs');
        await settings.close();

        // 3. Cloud Cleanup: Dropbox's two-year-old file is not ticked because Quindle cannot release it.
        await openSection(page, 'Cloud Cleanup');
        await page.getByRole('button', { name: 'Scan — Cloud Cleanup' }).click();
        await page.getByText('Scan complete').waitFor({ timeout: 30000 });
        await page.getByText('What has not changed in a month is kept by Dropbox, which Quindle cannot release, so none of it is ticked.',
          { exact: false }).waitFor();
        assert.equal(await page.getByText('Everything here changed recently', { exact: false }).count(), 0);
        await look(page, 'cloud-results');
        await page.getByRole('button', { name: 'Review Details' }).click();
        await page.getByText('choose in Dropbox\'s own settings which folders it keeps on this computer', { exact: false }).waitFor();
        assert.equal(await page.getByText('Remove Download', { exact: false }).count(), 0);
        await look(page, 'cloud-review');

        // 4. Protection: Quindle's own signatures; no permission list here, and nothing to open for it.
        await openSection(page, 'Protection');
        await page.getByText('against Quindle’s own malware signatures. It finds known malware', { exact: false }).waitFor();
        await page.getByRole('button', { name: 'Scan — Protection' }).click();
        await page.getByText('Scan complete').waitFor({ timeout: 60000 });
        await page.getByText('Not kept on this system', { exact: true }).waitFor();
        await look(page, 'protection-results');
        await page.getByRole('button', { name: 'Review Details' }).click();
        await page.getByRole('navigation', { name: 'Protection sections' }).getByRole('button', { name: /^App permissions/ }).click();
        await page.getByText('This system keeps no list of app permissions', { exact: true }).waitFor();
        assert.equal(await page.getByRole('button', { name: 'Open System Settings' }).count(), 0);
        await look(page, 'protection-permissions');

        // 5. The map at the smallest window with the inspector open: nothing covers the view, the title stays, and
        // the toolbar's controls stay inside the view column.
        await openSection(page, 'Divuv Uzuv');
        await page.locator('.map-header__title').waitFor();
        await page.getByRole('button', { name: 'Toggle inspector' }).click();
        await page.locator('.inspector__name').waitFor();
        for (const [width, height] of SIZES) {
          await resize(page, width, height);
          const column = await boxOf(page.locator('.lens__column'));
          const inspector = await boxOf(page.locator('.lens__inspector'));
          assert.ok(!overlaps(column, inspector), `the inspector covers the view at ${width} x ${height}`);
          assert.ok(await page.locator('.map-header__title').isVisible(), `the title at ${width} x ${height}`);
          for (const control of ['.map-toolbar__views', '.map-toolbar [aria-label="Color mode"]', '.map-toolbar__depth']) {
            const box = await boxOf(page.locator(control));
            assert.ok(box.x >= column.x && box.x + box.width <= column.x + column.width + 0.5,
              `${control} inside the view column at ${width} x ${height}`);
          }
        }
        await look(page, 'map-inspector');

        // 6. The System Data dialog: what this system has, paths in "~" form.
        await page.getByRole('button', { name: 'Explain System Data' }).click();
        const dialog = page.getByRole('dialog', { name: /What System Data is made of/ });
        await dialog.getByText('This system has no System Data figure of its own', { exact: false }).waitFor();
        await dialog.locator('.sysdata-part__path', { hasText: '~/.cache' }).first().waitFor({ timeout: 30000 });
        assert.equal(await dialog.locator('.sysdata-part__path', { hasText: host.home }).count(), 0, 'no absolute home paths');
        await look(page, 'system-data');
        await page.keyboard.press('Escape');

        // 7. Time Machine is not on this system: its page says so in one sentence.
        await openSection(page, 'My Tools');
        await page.getByRole('button', { name: 'Open — Time Machine Snapshots' }).click();
        await page.getByText('Time Machine is not available on this system.', { exact: true }).waitFor({ timeout: 30000 });
        assert.equal(await page.getByText('hourly snapshot', { exact: false }).count(), 0);
        await look(page, 'time-machine');

        await assertCleanOnHost(watched);
        await page.close();
      } finally {
        await host.stop();
      }
    },
  },
];
