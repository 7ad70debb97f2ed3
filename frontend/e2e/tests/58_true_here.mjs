// On the test host (QUINDLE_TESTHOST names it), what the screens say of this system is true of it: the welcome's
// access step, Settings' hints, logs folder and update check, Cloud Cleanup's note on an old file it cannot
// release, Protection's signature source and permission list, the System Data dialog's paths, Time Machine's
// absence, and the screens' words for the file manager, the system, maintenance and the stores (a table of
// cases). Settings opened from the sidebar is a second tab that polls as its own window, so a scan in the first
// runs to its end. With QUINDLE_SHOTS set to a folder, each screen is saved there at 1440 x 900 and 1180 x 760.
import { existsSync } from 'node:fs';
import { mkdir, writeFile } from 'node:fs/promises';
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

const FILE_MANAGER = /^Show .+ in the file manager$/;
const FINDER = /Finder/;
const reviewDetails = async (page, module) => {
  await page.getByRole('button', { name: `Scan — ${module}` }).click();
  await page.getByRole('button', { name: 'Review Details' }).click({ timeout: 60000 });
};

// What the screens say of this system: each case opens a screen, then finds the texts it shows (and the controls
// by their names), and none of the texts that were false here. Run in order: a case may go on from the last.
const TRUE_HERE = [
  {
    name: 'tools', open: (page) => openSection(page, 'My Tools'),
    shown: ['See and delete the local snapshots snapper keeps', 'Flush the DNS cache, rebuild font and thumbnail caches',
      'Clear browsing history, caches and the recent-items lists your desktop keeps.',
      'Check which apps can use your camera, microphone, location and screen.',
      'Remove apps completely, with everything they keep in your home folder.'],
    gone: ['Time Machine keeps on your disk', 'Run the housekeeping', 'lists macOS keeps', 'screen and files', 'your Library'],
  },
  {
    name: 'clutter-intro', open: (page) => openSection(page, 'My Clutter'),
    ghost: 'Clutter', gone: ['Clutter by kind'],
  },
  {
    name: 'performance-intro', open: (page) => openSection(page, 'Performance'),
    shown: ['See how your computer is running and decide what starts when you log in.'],
    gone: ['the maintenance macOS does not run on its own'],
  },
  {
    name: 'performance-tasks', open: (page) => reviewDetails(page, 'Performance'),
    shown: ['The housekeeping this system has tools for', 'Reset thumbnails'], gone: ['The housekeeping macOS has tools for', 'Quick Look'],
  },
  {
    name: 'performance-vitals', open: (page) => page.getByRole('button', { name: /^Vitals/ }).click(),
    shown: ['Memory pressure'], gone: ['macOS', 'System Settings'],
  },
  {
    name: 'applications-intro', open: (page) => openSection(page, 'Applications'),
    shown: ['Checking for updates asks each app’s own update feed, apt’s package lists, Flatpak and Homebrew, where this system has them.'],
    gone: ['the App Store.'],
  },
  {
    name: 'applications-uninstaller', open: async (page) => {
      await reviewDetails(page, 'Applications');
      await page.getByRole('button', { name: /^Uninstaller/ }).click();
    },
    // No app here came from the App Store, so the list is not split by it.
    buttons: { in: (page) => page.getByRole('group', { name: 'Show' }), shown: ['All apps', 'Unused', 'Large'], gone: ['App Store', 'Other sources'] },
  },
  {
    name: 'applications-updater', open: (page) => page.getByRole('button', { name: /^Updater/ }).click(),
    shown: ['Newer versions your apps offer. Apps from apt and Flatpak update through their package manager, the installed version held in Recovery first; Homebrew’s: copy the command and run it in a terminal.'],
    gone: ['Gatekeeper', 'App Store'],
  },
  {
    name: 'cleanup-review', open: async (page) => {
      await openSection(page, 'Cleanup');
      await reviewDetails(page, 'Cleanup');
    },
    reveal: '.junk-item__reveal',
  },
  {
    name: 'shortcuts', open: (page) => page.keyboard.press('?'),
    shown: ['Show in the file manager'], gone: ['Reveal in Finder'], close: (page) => page.keyboard.press('Escape'),
  },
];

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
        // A temporary folder of its own, so the System Data dialog has a row the system looks after.
        prepare: async ({ root }) => {
          await mkdir(join(root, 'tmp'), { recursive: true });
          await writeFile(join(root, 'tmp', 'work.txt'), Buffer.alloc(20_000, 0x74));
          return { XDG_STATE_HOME: null, XDG_CACHE_HOME: null, TMPDIR: join(root, 'tmp'), QUINDLE_TEST_ROOTS: JSON.stringify({ system, var: root, tmp: root }) };
        },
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
        // The test host has no update address: no switch or button that could never act, one sentence instead.
        await settings.getByText('This build of Quindle cannot check for updates: it has no update address.').waitFor();
        assert.equal(await settings.getByRole('switch', { name: 'Check for updates automatically' }).count(), 0);
        assert.equal(await settings.getByRole('button', { name: 'Check for updates' }).count(), 0);
        await look(settings, 'settings-updates');
        await settings.getByRole('button', { name: 'About' }).click();
        await settings.getByText('This build makes no network call at all: it has no update address to check.', { exact: false }).waitFor();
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

        // 4. Protection: Quindle's own signatures; no permission list here, and nothing to open for it. Before a
        // scan its chart is the placeholder, named as the table names it.
        await openSection(page, 'Protection');
        assert.equal(await page.locator('.hero-chart.is-ghost').first().getAttribute('aria-label'), 'Privacy');
        await page.getByText('against Quindle’s own malware signatures. It finds known malware', { exact: false }).waitFor();
        await page.getByRole('button', { name: 'Scan — Protection' }).click();
        await page.getByText('Scan complete').waitFor({ timeout: 60000 });
        await page.getByText('Not kept on this system', { exact: true }).waitFor();
        await look(page, 'protection-results');
        await page.getByRole('button', { name: 'Review Details' }).click();
        await page.getByRole('navigation', { name: 'Protection sections' }).getByRole('button', { name: /^App permissions/ }).click();
        await page.getByText('No app permissions to show', { exact: true }).waitFor();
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
        await page.getByRole('button', { name: 'Show in the file manager', exact: true }).waitFor();
        assert.equal(await page.getByRole('button', { name: FINDER }).count(), 0, 'no Finder on the map');

        // 6. The System Data dialog: what this system has, paths in "~" form.
        await page.getByRole('button', { name: 'Explain System Data' }).click();
        const dialog = page.getByRole('dialog', { name: /What System Data is made of/ });
        await dialog.getByText('This system has no System Data figure of its own', { exact: false }).waitFor();
        await dialog.locator('.sysdata-part__path', { hasText: '~/.cache' }).first().waitFor({ timeout: 30000 });
        assert.equal(await dialog.locator('.sysdata-part__path', { hasText: host.home }).count(), 0, 'no absolute home paths');
        // The temporary folder is the system's to clear; Time Machine, not being here, has no section at all.
        await dialog.getByText('Managed by the system', { exact: true }).waitFor();
        await dialog.getByText('The system usually clears them on restart and as they age.', { exact: false }).waitFor();
        await dialog.getByRole('button', { name: 'Show in the file manager', exact: true }).first().waitFor();
        for (const old of ['macOS', 'Finder', 'Time Machine', 'None on this disk.'])
          assert.equal(await dialog.getByText(old, { exact: false }).count(), 0, `the dialog says "${old}"`);
        await look(page, 'system-data');
        await page.keyboard.press('Escape');

        // 7. Time Machine is not on this system: its page says so in one sentence.
        await openSection(page, 'My Tools');
        await page.getByRole('button', { name: 'Open — Local Snapshots' }).click();
        await page.getByText('No local snapshots are kept on this computer:', { exact: false }).waitFor({ timeout: 30000 });
        assert.equal(await page.getByText('hourly snapshot', { exact: false }).count(), 0);
        await look(page, 'time-machine');

        // 8. The rest of the screens that name this system, case by case.
        for (const c of TRUE_HERE) {
          await c.open(page);
          for (const text of c.shown ?? []) await page.getByText(text, { exact: false }).first().waitFor({ timeout: 30000 });
          if (c.ghost) {
            const ghost = page.locator('.hero-chart.is-ghost').first();
            await ghost.waitFor();
            assert.equal(await ghost.getAttribute('aria-label'), c.ghost, `${c.name}: the placeholder's name`);
          }
          if (c.buttons) {
            const within = c.buttons.in(page);
            for (const name of c.buttons.shown) await within.getByRole('button', { name, exact: true }).waitFor();
            for (const name of c.buttons.gone)
              assert.equal(await within.getByRole('button', { name, exact: true }).count(), 0, `${c.name}: a "${name}" button`);
          }
          if (c.reveal) {
            const reveal = page.locator(c.reveal).first();
            await reveal.waitFor({ timeout: 30000 });
            assert.match(await reveal.getAttribute('aria-label'), FILE_MANAGER, `${c.name}: the reveal control`);
            assert.equal(await page.getByRole('button', { name: FINDER }).count(), 0, `${c.name}: a Finder button`);
          }
          for (const text of c.gone ?? [])
            assert.equal(await page.getByText(text, { exact: false }).count(), 0, `${c.name} says "${text}"`);
          await look(page, c.name);
          await c.close?.(page);
        }

        await assertCleanOnHost(watched);
        await page.close();
      } finally {
        await host.stop();
      }
    },
  },
];
