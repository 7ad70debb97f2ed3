// The ways into the modules and their hero charts. On the mock engine, "/demo" runs its second scan through the
// Rired Iroz entry. On the native test host, with a home that gives every module results: the welcome's "Run Rired
// Iroz" starts its scan; My Tools cards scan a module first when it has nothing yet and then open its review at
// their section; the System Data dialog's Cleanup buttons do the same for Cleanup; each module's hero chart is
// drawn from its real results; Help › Privacy and Help › Support go through the program's own capability check to
// the opener, and a refused address shows a notice. With QUINDLE_SHOTS set to a folder, a screenshot of every hero
// chart is saved there.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { chmod, mkdir, open, readFile } from 'node:fs/promises';
import { basename, dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { watchedPage } from '../lib/browser.mjs';
import { assert, assertClean, assertCleanOnHost, eventually } from '../lib/expect.mjs';
import { hostCall, startHost } from '../lib/testhost.mjs';

const binary = process.env.QUINDLE_TESTHOST;
const shots = process.env.QUINDLE_SHOTS;
const here = dirname(fileURLToPath(import.meta.url));
const dist = join(here, '..', '..', 'dist');
const maker = JSON.parse(await readFile(join(here, '..', '..', 'src', 'maker.json'), 'utf8'));
const IMAGEMAGICK = '/usr/bin/convert-im6.q16';
const MB = 1_000_000;

async function shoot(page, name) {
  if (!shots) return;
  await mkdir(shots, { recursive: true });
  // The marks fade in with a short stagger.
  await page.waitForTimeout(1200);
  await page.screenshot({ path: join(shots, `${name}.png`) });
}

const copy = Buffer.from(Array.from({ length: 3 * MB }, (_, i) => (i * 7) % 251));
const FIXTURE = {
  // Cleanup: caches, logs and two developer tools' files (Xcode's builds also make System Data's developer row).
  'Library/Caches/com.example.viewer/cache.db': 400_000,
  // Logs outweigh caches, so the review's first group is not the caches one a System Junk card asks for.
  'Library/Logs/viewer/viewer.log': 650_000,
  '.local/state/viewer/viewer.log': 150_000,
  '.cache/thumbnails/large/a.png': 90_000,
  '.cache/pip/http/wheel': 250_000,
  'Library/Developer/Xcode/DerivedData/Viewer-abc/Build/Intermediates/main.o': 300_000,
  // My Clutter: a large old file, a pair of copies, downloads.
  'Movies/Holiday.mov': { bytes: 60 * MB, ageDays: 800 },
  'Documents/Report.pdf': { content: copy, ageDays: 30 },
  'Desktop/Report (1).pdf': { content: copy, ageDays: 5 },
  'Downloads/Installer.dmg': { bytes: 7 * MB, ageDays: 40 },
  'Downloads/Notes.zip': { bytes: 2 * MB, ageDays: 40 },
  'Pictures/Trip/.keep': 0,
  // Protection: the traces a shell keeps.
  '.bash_history': 24_000,
  '.zsh_history': 9_000,
  // Cloud: a Dropbox folder with a file kept here (the cloud-only one is made sparse below).
  'Dropbox/Plans/floor.pdf': 800_000,
};

// Two AppImages the applications module lists as the user's own, a cloud-only file, and lookalike photos.
async function prepare({ home, root }) {
  for (const [name, bytes] of [['Krita-5.2.AppImage', 9 * MB], ['Inkscape-1.3.AppImage', 5 * MB]]) {
    const path = join(home, 'Applications', name);
    await mkdir(dirname(path), { recursive: true });
    const file = await open(path, 'w');
    await file.write(Buffer.alloc(bytes, 0x41));
    await file.close();
    await chmod(path, 0o755);
  }
  const sparse = await open(join(home, 'Dropbox/Plans/site-survey.mov'), 'w');
  await sparse.truncate(40 * MB);
  await sparse.close();
  const pics = join(home, 'Pictures', 'Trip');
  const run = (args) => execFileSync(IMAGEMAGICK, args);
  run(['-size', '800x600', '-seed', '7', 'plasma:fractal', '-quality', '92', join(pics, 'IMG_1001.jpg')]);
  run([join(pics, 'IMG_1001.jpg'), '-blur', '0x3', '-quality', '92', join(pics, 'IMG_1002.jpg')]);
  // The caches and logs of this home, where the System Data dialog and the junk scan look for them.
  // The system's /tmp is read in this fixture, not on the machine.
  return { QUINDLE_TEST_OPENED: join(root, 'opened.txt'), XDG_CACHE_HOME: null, XDG_STATE_HOME: null, QUINDLE_TEST_ROOTS: JSON.stringify({ tmp: root }) };
}

const sidebar = (page, label) =>
  page.getByRole('navigation', { name: 'Sections', exact: true }).getByRole('button', { name: new RegExp(label) }).first();
const activeRow = (page) => page.locator('.sidebar-row.is-active .sidebar-row__main').first().innerText();
// The rows of one shelf of the Cleanup review, in the order it lists them.
const shelfRows = (page, shelf) => page.locator('.shelf-block')
  .filter({ has: page.locator('.shelf-block__head', { hasText: new RegExp(`^${shelf}$`) }) }).locator('.sidebar-row');
const isActive = async (row) => (await row.getAttribute('class')).split(' ').includes('is-active');

// The hero chart of the screen shows real data: not the placeholder, its label and caption the table's text.
async function heroShows(page, label, name) {
  const figure = page.locator('.hero-chart:not(.is-ghost)').first();
  await figure.waitFor({ timeout: 30_000 });
  const aria = await figure.getAttribute('aria-label');
  assert.ok(aria.startsWith(`${label}: `), `the chart is "${label}": ${aria}`);
  assert.equal(await figure.locator('.hero-chart__caption').innerText(), label);
  await shoot(page, `hero-${name}`);
  return aria;
}

// A My Tools card, then the review at the section its module opens.
async function openTool(page, title, rowLabel) {
  await sidebar(page, 'My Tools').click();
  await page.getByRole('button', { name: `Scan — ${title}`, exact: true }).click();
  await eventually(async () => (await page.locator('.sidebar-row.is-active').count()) > 0,
    { timeout: 120_000, message: `${title} opened a review` });
  const row = await activeRow(page);
  assert.match(row, rowLabel, `${title} opens its section, not ${row}`);
}

const opened = async (root) => (existsSync(join(root, 'opened.txt')) ? (await readFile(join(root, 'opened.txt'), 'utf8')) : '')
  .split('\n').filter(Boolean);

export const tests = [
  {
    name: 'the demonstration address on the mock engine: a whole-Mac scan, then the Rired Iroz scan by its entry',
    async run({ context, origin }) {
      const watched = await watchedPage(context, origin, { init: () => {
        localStorage.setItem('vusk.onboarded', '1');
        localStorage.setItem('quindle.mock.scanMs', '800');
      } });
      const { page } = watched;
      await page.goto(`${origin}/demo`);
      await page.getByRole('heading', { name: /^Your tasks are ready to run|^Nothing needs running/ })
        .waitFor({ timeout: 60_000 });
      await assertClean(watched);
      await page.close();
    },
  },
  {
    name: 'module entries, hero charts, the System Data dialog and the Help links on the test host',
    skip: () => !binary || !existsSync(binary) || !existsSync(IMAGEMAGICK),
    skipReason: 'QUINDLE_TESTHOST does not name the test host binary (or ImageMagick is missing)',
    async run({ context }) {
      const host = await startHost(binary, dist, FIXTURE, { prefix: 'quindle-entries-', prepare });
      try {
        const { page: pageUrl } = host.info;
        const watched = await watchedPage(context, new URL(pageUrl).origin);
        const { page } = watched;
        await page.setViewportSize({ width: 1440, height: 900 });
        await page.goto(pageUrl);

        // The welcome's last step starts the Rired Iroz scan.
        await page.getByRole('button', { name: 'Continue', exact: true }).click();
        await page.getByRole('button', { name: /^(Continue|Skip for now)$/ }).click();
        await page.getByRole('button', { name: 'Run Rired Iroz', exact: true }).click();
        await page.getByRole('button', { name: 'Stop Rired Iroz' }).waitFor();
        await page.getByRole('heading', { name: /^Your tasks are ready to run|^Nothing needs running/ })
          .waitFor({ timeout: 180_000 });
        assert.equal(await page.evaluate(() => localStorage.getItem('vusk.onboarded')), '1');

        // Back at the intro the donut splits the disk by the junk found, with the safe bytes in its centre.
        await page.getByRole('button', { name: 'Start Over' }).click();
        const donut = page.locator('.hero-chart').first();
        await donut.locator('.hero-chart__centre-caption', { hasText: 'safe to clean' }).waitFor();
        const slices = await donut.getAttribute('aria-label');
        for (const slice of ['Safe to clean', 'Everything else', 'Free'])
          assert.ok(slices.includes(`${slice} `), `the donut has "${slice}": ${slices}`);
        await shoot(page, 'hero-smartcare');

        // Cards whose module already has results open the section at once; the charts show those results. A shelf
        // lists its groups biggest first and a review opened without a section shows the biggest group: System Junk
        // opens at caches, below the bigger logs, because it asked for caches.
        await openTool(page, 'System Junk', /cache/i);
        const system = shelfRows(page, 'System Junk');
        assert.match(await system.first().innerText(), /log/i, 'the logs come first');
        assert.equal(await isActive(system.first()), false, 'the review is not at its first group');
        await page.getByRole('button', { name: 'Back' }).first().click();
        await heroShows(page, 'Junk by kind', 'cleanup');
        await openTool(page, 'Duplicate Finder', /Duplicates/);
        await page.getByRole('button', { name: 'Back' }).first().click();
        await heroShows(page, 'Clutter by kind', 'clutter-after-smartcare');
        await openTool(page, 'Uninstaller', /Uninstaller/);
        await page.getByRole('button', { name: 'Back' }).first().click();
        assert.ok((await heroShows(page, 'Apps by size', 'applications')).includes('Downloaded '));
        await openTool(page, 'Login Items', /Login items/);
        await page.getByRole('button', { name: 'Back' }).first().click();
        await heroShows(page, 'Memory by app', 'performance');
        await openTool(page, 'Privacy Items', /Terminal/);
        await page.getByRole('button', { name: 'Back' }).first().click();
        assert.ok((await heroShows(page, 'Privacy traces by app', 'protection')).includes('Terminal '));

        // A card whose module has no results yet scans it first: My Clutter's own sort of the home folder (Rired
        // Iroz sorted only Downloads) finds every kind.
        await sidebar(page, 'My Clutter').click();
        await page.getByRole('button', { name: 'Start Over' }).click();
        await page.getByRole('button', { name: 'Folder to scan' }).click();
        await page.getByRole('option', { name: /Home folder/ }).click();
        await openTool(page, 'Similar Images', /Similar/);
        await page.getByRole('button', { name: 'Back' }).first().click();
        const clutter = await heroShows(page, 'Clutter by kind', 'clutter');
        for (const kind of ['Large files', 'Duplicates', 'Lookalike photos', 'Downloads'])
          assert.ok(clutter.includes(`${kind} `), `the clutter chart has "${kind}": ${clutter}`);

        // Cloud Cleanup: what Dropbox keeps here and what lives only in the cloud.
        await sidebar(page, 'Cloud').click();
        await page.getByRole('button', { name: /^Scan — Cloud/ }).click();
        const cloud = await heroShows(page, 'Cloud files, local and cloud-only', 'cloud');
        assert.ok(cloud.includes('Dropbox '), cloud);
        await page.locator('.hero-chart__centre-caption', { hasText: 'on this computer' }).waitFor();

        // Divuv Uzuv: a map of the home folder, then its intro shows the folders by size.
        await sidebar(page, 'Divuv Uzuv').click();
        const scanLens = page.getByRole('button', { name: 'Scan — Divuv Uzuv' });
        await scanLens.or(page.locator('.map-header__title')).first().waitFor();
        if (await scanLens.count() === 0) await page.getByRole('button', { name: 'Start Over' }).click();
        await page.getByRole('button', { name: /^Disk or folder to map: / }).click();
        await page.getByRole('option', { name: /Home folder/ }).getByRole('button').click();
        await scanLens.click();
        await page.locator('.map-header__title').waitFor({ timeout: 60_000 });
        await page.getByRole('button', { name: 'Start Over' }).click();
        const lens = await heroShows(page, `${basename(host.home)} by folder`, 'spacelens');
        for (const folder of ['Movies', 'Applications', 'Documents'])
          assert.ok(lens.includes(`${folder} `), `the map's chart has "${folder}": ${lens}`);

        await assertCleanOnHost(watched);
        await page.close();
        await systemDataAndHelp(context, host);
      } finally {
        await host.stop();
      }
    },
  },
];

// Cards whose module has no results yet: each scans it (the command its scan starts with goes out), then opens the
// review at the card's section.
const SCAN_FIRST = [
  { title: 'Malware Finder', command: 'security_checkup', row: /Malware/ },
  { title: 'Login Items', command: 'maintenance_list', row: /Login items/ },
  { title: 'Uninstaller', command: 'apps_list', row: /Uninstaller/ },
];

async function scanFirst(page, host) {
  const sent = [];
  const ipc = new URL(host.info.ipc);
  page.on('request', (request) => {
    const url = new URL(request.url());
    if (url.origin === ipc.origin) sent.push(url.pathname.slice(1));
  });
  for (const { title, command, row } of SCAN_FIRST) {
    sent.length = 0;
    await openTool(page, title, row);
    assert.ok(sent.includes(command), `${title} scanned first (${command}): ${sent.join(', ')}`);
  }
}

// On a fresh page (no module has results yet): cards that scan first, the System Data dialog, a clean, and the
// Help links.
async function systemDataAndHelp(context, host) {
  const watched = await watchedPage(context, new URL(host.info.page).origin);
  const { page } = watched;
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.goto(host.info.page);
  await scanFirst(page, host);
  // The System Data dialog leads into Cleanup's logs group, scanning first when Cleanup has no report.
  await sidebar(page, 'Divuv Uzuv').click();
  await page.getByRole('button', { name: 'Explain System Data' }).first().click();
  const dialog = page.getByRole('dialog', { name: 'What System Data is made of' });
  const logs = dialog.locator('.sysdata-part').filter({ has: page.locator('.sysdata-part__label', { hasText: /^Logs$/ }) });
  await logs.getByRole('button', { name: 'Clean in Cleanup' }).click();
  await dialog.waitFor({ state: 'detached' });
  await eventually(async () => (await page.locator('.sidebar-row.is-active').count()) > 0,
    { timeout: 120_000, message: 'the dialog opened the Cleanup review' });
  assert.match(await activeRow(page), /log/i);
  // The developer row (Xcode's builds) leads to the first group of Cleanup's Developer shelf.
  await sidebar(page, 'Divuv Uzuv').click();
  await page.getByRole('button', { name: 'Explain System Data' }).first().click();
  const developer = dialog.locator('.sysdata-part').filter({ has: page.locator('.sysdata-part__label', { hasText: /^Developer data$/ }) });
  await developer.getByRole('button', { name: 'Review in Cleanup' }).click();
  await dialog.waitFor({ state: 'detached' });
  const tools = shelfRows(page, 'Developer');
  await eventually(async () => (await tools.count()) > 1 && await isActive(tools.first()),
    { timeout: 30_000, message: 'the first developer group' });
  assert.match(await activeRow(page), /xcode|python/i);

  // After a clean, Cleanup's chart shows what it removed and moved, with the bytes in its centre.
  await sidebar(page, 'Cleanup').click();
  const back = page.getByRole('button', { name: 'Back' });
  if (await back.count() > 0) await back.first().click();
  await page.locator('.command-button').filter({ hasText: /^Clean/ }).click();
  await page.getByText('Cleanup complete').waitFor({ timeout: 120_000 });
  await heroShows(page, 'What this clean removed and moved', 'cleanup-done');
  await page.locator('.hero-chart__centre-caption', { hasText: 'cleaned, verified' }).waitFor();

  // Help › Privacy and Help › Support reach the opener through the program's capability check.
  const emit = (payload) => hostCall(host.info, '__test/emit', JSON.stringify({ target: 'main', event: 'vusk://menu', payload }));
  await emit('help-privacy');
  await emit('help-support');
  // The two calls are answered in whichever order the host finishes them.
  const wanted = [`open_url ${maker.site}/products/quindle/privacy/`, `open_url mailto:${maker.support}?subject=Quindle`].sort();
  await eventually(async () => (await opened(host.root)).length >= 2, { message: 'both Help links opened' });
  assert.deepEqual((await opened(host.root)).sort(), wanted);
  assert.equal(await page.getByText('Quindle could not open that link.').count(), 0);

  // An address outside the scope is refused by the same check, and the page says so.
  const outside = 'https://quenmarrow.example/products/quindle/privacy/';
  await page.route('**/plugin/opener/open_url*', (route) =>
    route.continue({ postData: JSON.stringify({ url: outside }) }));
  await emit('help-privacy');
  await page.getByText('Quindle could not open that link.').waitFor();
  await page.unroute('**/plugin/opener/open_url*');
  assert.deepEqual((await opened(host.root)).sort(), wanted, 'nothing more was opened');
  const direct = await hostCall(host.info, 'plugin/opener/open_url', JSON.stringify({ url: outside }));
  assert.ok(direct.status >= 400, `refused: ${direct.status}`);
  assert.equal(direct.body, 'Command plugin:opener|open_url not allowed by ACL');

  // The refusal of the rewritten call is the one console line this adds to the host's usual ones.
  await assertCleanOnHost(watched);
  await page.close();
}
