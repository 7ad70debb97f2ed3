// A new user's road through the whole program, in one go against the native test host: the first start and its
// onboarding, a folder, the whole disk (stopped after its first frames) and the home folder mapped and explored
// in every view, a clean into Recovery undone from My Activity and a rescan, Rired Iroz's scan and run, every
// sidebar screen and tool page with the fixture's own data, the Settings window, and the quit. The other files
// test these screens one by one; this one takes them in a row, as they meet on one machine, with one database.
// Every screen on the road is saved under QUINDLE_SHOTS when it names a folder, and checked with axe.
import { existsSync } from 'node:fs';
import { chmod, mkdir, readFile, rm, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { watchedPage } from '../lib/browser.mjs';
import { assert, assertCleanOnHost, eventually } from '../lib/expect.mjs';
import { freeSpaceHistory, hostCall, shippedRulesRoot, eicarText, startHost } from '../lib/testhost.mjs';
import { blockingViolations } from '../lib/a11y.mjs';
import { fixture as lensFixture, road as exploreEveryView } from './40_spacelens.mjs';
import { pictures, reviewEverySection, sortHome } from './50_clutter.mjs';
import { scanToResults as protectionResults } from './50_protection.mjs';
import { openApplications } from './60_applications.mjs';
import { openHistory } from './60_history.mjs';
import { FILES as AGENT_FILES, openAgents } from './62_agents.mjs';
import { runIncluded, scanToResults as smartCareResults } from './70_home.mjs';

const binary = process.env.QUINDLE_TESTHOST;
const shots = process.env.QUINDLE_SHOTS;
const dist = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'dist');
const IMAGEMAGICK = '/usr/bin/convert-im6.q16';
const EICAR = eicarText();
const MB = 1_000_000;

// One home for every module: the map's mixed folders, junk, two copies of a film and of a report, a burst of
// lookalike photos, a file that matches the shipped malware rules, an AppImage with its entry and settings, the
// cache of an app that is gone, and two coding agents' folders.
function home() {
  const files = { ...lensFixture() };
  Object.assign(files, {
    'Library/Caches/com.example.viewer/cache.db': 300_000,
    '.cache/pip/http/wheel': 50_000,
    'Movies/Holiday.mov': { bytes: 60 * MB, ageDays: 800 },
    'Movies/Holiday copy.mov': { bytes: 60 * MB, ageDays: 20 },
    'Documents/Report.pdf': { bytes: 3 * MB, ageDays: 30 },
    'Desktop/Report (1).pdf': { bytes: 3 * MB, ageDays: 5 },
    'Pictures/Trip/.keep': 0,
    'Downloads/invoice-viewer.sh': `#!/bin/sh\necho '${EICAR}'\n`,
    'Applications/Viewer-x86_64.AppImage': Buffer.alloc(300_000, 0x41),
    '.config/Viewer/settings.ini': 'zoom=2\n',
    'Library/Caches/com.gone.Player/data': { bytes: 20_000, ageDays: 5 },
  });
  for (const [path, content] of Object.entries(AGENT_FILES)) files[path] = { content, mtime: 1_700_000_000 };
  return files;
}

let shotIndex = 0;
async function shoot(page, name) {
  if (!shots) return;
  await mkdir(shots, { recursive: true });
  await page.waitForTimeout(500);
  shotIndex += 1;
  await page.screenshot({ path: join(shots, `road-${String(shotIndex).padStart(2, '0')}-${name}.png`) });
}

// Looks at the screen as it stands: saved, and its serious or critical accessibility violations kept, so that
// one run names every screen's (the road asserts none at its end).
const violations = [];
async function look(page, name) {
  await shoot(page, name);
  for (const line of await blockingViolations(page)) violations.push(`${name}: ${line}`);
}

const sections = (page) => page.getByRole('navigation', { name: 'Sections', exact: true });
const openSection = (page, label) => sections(page).getByRole('button', { name: new RegExp(`^${label}`) }).click();
const openTool = async (page, title) => {
  await openSection(page, 'My Tools');
  await page.getByRole('button', { name: `Open — ${title}` }).click();
};
const listNames = (page) => page.locator('.folder-list__name').allTextContents();

async function chooseTarget(page, option) {
  await page.getByRole('button', { name: /^Disk or folder to map: / }).click();
  await page.getByRole('option', { name: option }).getByRole('button').click();
}

// A module that Rired Iroz already ran shows its results or its done screen: Start Over leads back to its intro.
async function backToIntro(page, label) {
  await openSection(page, label);
  const scan = page.getByRole('button', { name: `Scan — ${label}` });
  await page.locator('.module-screen__title').first().waitFor();
  if (await scan.count() === 0) await page.getByRole('button', { name: 'Start Over' }).first().click();
  await scan.waitFor();
}

async function startOver(page) {
  await page.getByRole('button', { name: 'Start Over' }).first().click();
  await page.getByRole('button', { name: 'Scan — Divuv Uzuv' }).waitFor();
}

export const tests = [
  {
    name: 'a new user\'s road on the test host, from the first start to the quit',
    skip: () => !binary || !existsSync(binary) || !existsSync(IMAGEMAGICK),
    skipReason: 'QUINDLE_TESTHOST does not name the test host binary (or ImageMagick is missing)',
    async run({ context }) {
      const system = await shippedRulesRoot(binary);
      await mkdir(join(system, 'Applications'), { recursive: true });
      const probe = await freeSpaceHistory({ days: 0, everySeconds: 600, lossPerDay: 0 });
      const { rows } = await freeSpaceHistory({ days: 8, everySeconds: 600,
        lossPerDay: Math.max((probe.free - probe.total / 10) / 20, 2e9) });
      const host = await startHost(binary, dist, home(), { prefix: 'quindle-road-', async prepare({ root, home: h }) {
        const image = join(h, 'Applications/Viewer-x86_64.AppImage');
        await chmod(image, 0o755);
        await mkdir(join(root, 'data/applications'), { recursive: true });
        await writeFile(join(root, 'data/applications/org.example.Viewer.desktop'),
          `[Desktop Entry]\nType=Application\nName=Viewer\nExec=${image} %F\nX-AppImage-Version=1.2\n`);
        return {
          XDG_CACHE_HOME: null, XDG_CONFIG_HOME: join(h, '.config'), XDG_DATA_DIRS: undefined,
          QUINDLE_TEST_ROOTS: JSON.stringify({ system }), QUINDLE_TEST_FREE_SPACE: JSON.stringify(rows),
          QUINDLE_TEST_TOOLS: JSON.stringify({ mdls: join(root, 'none'), codesign: join(root, 'none') }),
        };
      } });
      let stopped = false;
      try {
        pictures(host.home);
        const threat = join(host.home, 'Downloads/invoice-viewer.sh');
        const { page: pageUrl, ipc } = host.info;
        const watched = await watchedPage(context, new URL(pageUrl).origin);
        const { page } = watched;
        // The system's folder dialog stands in for the user's pick: the fixture's Developer folder.
        const picked = join(host.home, 'Developer');
        await page.route(`${ipc}/plugin/dialog/open**`, (route) =>
          route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(picked) }));
        await page.goto(pageUrl);

        // 1. The first start: three onboarding steps, then the program.
        const welcome = page.getByRole('dialog', { name: 'Welcome to Quindle' });
        await welcome.waitFor();
        await page.getByRole('heading', { name: 'See where your disk space went.' }).waitFor();
        await look(page, 'onboarding-welcome');
        await page.getByRole('button', { name: 'Continue' }).click();
        // Access is always there on Linux: the step says what stays closed instead.
        await page.getByRole('heading', { name: 'Some folders are private to other accounts.' }).waitFor();
        await look(page, 'onboarding-access');
        await page.getByRole('button', { name: /^Skip for now$|^Continue$/ }).click();
        await page.getByRole('button', { name: 'Not now' }).click();
        await welcome.waitFor({ state: 'detached' });
        await look(page, 'smartcare-intro');

        // 2. A folder from the dialog, mapped.
        await openSection(page, 'Divuv Uzuv');
        await page.getByRole('button', { name: /^Disk or folder to map: / }).click();
        await page.getByRole('option', { name: /Choose a folder/ }).getByRole('button').click();
        await page.getByRole('button', { name: 'Disk or folder to map: Developer' }).waitFor();
        await look(page, 'spacelens-intro');
        await page.getByRole('button', { name: 'Scan — Divuv Uzuv' }).click();
        const title = page.locator('.map-header__title');
        await eventually(async () => (await title.count()) > 0 && (await title.textContent()) === 'Developer',
          { timeout: 30000, message: 'the Developer folder mapped' });
        await eventually(async () => (await listNames(page)).includes('app-0'), { message: 'its folders listed' });
        await look(page, 'spacelens-folder');

        // 3. The whole disk: stopped once it has counted files, it keeps the partial tree it had.
        await startOver(page);
        // "/" by the name the native side gives it: its file system's label, else "Computer".
        const volumes = await hostCall(host.info, 'volumes_list');
        const rootName = volumes.body.find((v) => v.mountPoint === '/').name;
        assert.notEqual(rootName, 'Macintosh HD');
        await chooseTarget(page, new RegExp(`^${rootName.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}`));
        await page.getByRole('button', { name: 'Scan — Divuv Uzuv' }).click();
        await page.getByText('Mapping your disk').waitFor({ timeout: 20000 });
        await eventually(async () => /^[1-9][\d,]* files in /.test(await page.locator('.title-block__blurb').first().textContent() ?? ''),
          { timeout: 60000, message: 'files counted on "/"' });
        await look(page, 'spacelens-scanning-disk');
        // Stop returns to the intro; the native side keeps what it had counted as a partial tree of "/".
        await page.getByRole('button', { name: 'Stop scanning' }).click();
        await page.getByRole('button', { name: 'Scan — Divuv Uzuv' }).waitFor({ timeout: 60000 });
        const summary = await eventually(async () => {
          const answer = await hostCall(host.info, 'tree_summary');
          return answer.status === 200 && answer.body.rootPath === '/' ? answer.body : false;
        }, { timeout: 60000, message: 'the tree of "/"' });
        assert.equal(summary.partial, true, `a stopped scan says it is partial: ${JSON.stringify(summary)}`);
        assert.ok(summary.files > 0, 'with what it counted');
        await look(page, 'spacelens-disk-stopped');
        await page.getByRole('button', { name: 'Open the last map of /' }).or(page.getByRole('link', { name: 'Open the last map of /' })).click();
        await eventually(async () => (await title.count()) > 0 && (await title.textContent()) !== '',
          { timeout: 30000, message: 'the partial map of "/"' });
        await look(page, 'spacelens-disk-partial');
        await startOver(page);

        // 4. The home folder, in every view (the map's own road, with its checks and its staging of the stale list).
        await exploreEveryView(page, { slices: () => null, prefix: 'road-lens', rootName: 'home' });
        await look(page, 'spacelens-outline');

        // 5. What the Age Map staged goes into Recovery; the map redraws without it; Undo in My Activity; rescan.
        const footer = page.locator('.staging-footer');
        await page.getByRole('button', { name: 'Review and Remove' }).click();
        const sheet = page.getByRole('dialog', { name: 'Cleanup' });
        await sheet.waitFor();
        await look(page, 'staging-sheet');
        const staged = await sheet.locator('.cleanup-sheet__row').count();
        assert.ok(staged > 0, 'the sheet lists the staged items');
        await sheet.getByRole('button', { name: /^Remove \d+ items?$/ }).click();
        const ask = page.getByRole('dialog', { name: 'Remove these items?' });
        if (await ask.isVisible().catch(() => false)) {
          const personal = ask.getByRole('checkbox', { name: 'Confirm removing personal data' });
          if (await personal.count()) await personal.check();
          await look(page, 'staging-confirm');
          await ask.getByRole('button', { name: 'Remove', exact: true }).click();
        }
        await eventually(async () => (await footer.textContent()).startsWith('No items selected'),
          { timeout: 30000, message: 'the tray emptied by the clean' });
        const oldBackup = join(host.home, 'Downloads/Old backup.zip');
        assert.equal(existsSync(oldBackup), false, 'the stale backup is gone from its place');
        await look(page, 'spacelens-after-clean');

        await openSection(page, 'My Activity');
        await page.getByRole('heading', { name: 'My Activity', exact: true, level: 2 }).waitFor();
        await page.getByRole('button', { name: 'Undo Divuv Uzuv selection' }).click();
        await page.getByText('Divuv Uzuv selection: put back.').waitFor({ timeout: 30000 });
        await eventually(() => existsSync(oldBackup), { message: 'the backup back on disk' });
        await look(page, 'activity-after-undo');
        // A new clip before the rescan, so Storage History has a change to show between the two home scans.
        await writeFile(join(host.home, 'Movies/clip.mov'), Buffer.alloc(3 * MB, 0x42));
        await page.keyboard.press('Control+k');
        await page.getByRole('combobox', { name: 'Go to anything' }).fill('scan home');
        await page.getByRole('option', { name: /^Scan Home/ }).first().waitFor();
        await page.keyboard.press('Enter');
        await eventually(async () => (await listNames(page)).includes('Downloads'), { timeout: 30000, message: 'the rescan' });
        await page.locator('.folder-list__name', { hasText: 'Downloads' }).click();
        await eventually(async () => (await listNames(page)).includes('Old backup.zip'), { message: 'the backup back on the map' });

        // 6. Rired Iroz: the five scans, then one Run of what is safe.
        await openSection(page, 'Rired Iroz');
        await smartCareResults(page, 180000);
        await look(page, 'smartcare-results');
        await runIncluded(page, 180000);
        assert.equal(existsSync(threat), false, 'the threat was held');
        await look(page, 'smartcare-done');

        // 7. Every sidebar screen with the fixture's data.
        // Cleanup shows what Rired Iroz's Run cleaned; Done, then a scan of what is left.
        await openSection(page, 'Cleanup');
        await page.getByText('Cleanup complete').waitFor();
        await look(page, 'cleanup-done');
        await page.getByRole('button', { name: 'Done', exact: false }).last().click();
        await page.getByRole('button', { name: 'Scan — Cleanup' }).click();
        await page.getByText('Scan complete').waitFor({ timeout: 60000 });
        await look(page, 'cleanup-results');
        await page.getByRole('button', { name: 'Review Details' }).click();
        await page.getByRole('button', { name: 'Back', exact: true }).waitFor();
        await look(page, 'cleanup-review');

        await backToIntro(page, 'My Clutter');
        await sortHome(page, 'road-clutter');
        await look(page, 'clutter-results');
        await reviewEverySection(page, 'road-clutter');
        await look(page, 'clutter-review');

        // No cloud client keeps a folder in the fixture's home: the scan says so.
        await openSection(page, 'Cloud Cleanup');
        await page.getByRole('button', { name: 'Scan — Cloud Cleanup' }).click();
        await page.getByText('Scan complete').waitFor({ timeout: 30000 });
        await look(page, 'cloud');

        // The threat is back from Recovery first, so Protection finds it again.
        await writeFile(threat, `#!/bin/sh\necho '${EICAR}'\n`);
        await backToIntro(page, 'Protection');
        await protectionResults(page, 'road-protection');
        await page.getByRole('heading', { name: '1 known threat found' }).waitFor();
        await look(page, 'protection');

        await backToIntro(page, 'Performance');
        await page.getByRole('button', { name: 'Scan — Performance' }).click();
        await page.getByText('Scan complete').waitFor({ timeout: 30000 });
        await look(page, 'performance');

        await backToIntro(page, 'Applications');
        await openApplications(page);
        await page.getByText('1 app', { exact: true }).first().waitFor({ timeout: 30000 });
        await look(page, 'applications');
        await page.getByRole('button', { name: 'Review Details' }).click();
        await page.getByText('Viewer').first().waitFor({ timeout: 30000 });
        await look(page, 'applications-review');

        await openSection(page, 'My Activity');
        await page.getByRole('heading', { name: 'My Activity', exact: true, level: 2 }).waitFor();
        await page.locator('#recovery-tile').waitFor();
        await look(page, 'activity');

        // Two snapshots of the home folder (the list is newest first, as the cards are).
        const saved = (await hostCall(host.info, 'snapshots_list')).body;
        const ofHome = saved.map((snap, i) => (snap.rootPath.replace(/\/+$/, '') === host.home ? i : -1)).filter((i) => i >= 0);
        assert.ok(ofHome.length >= 2, `two snapshots of the home folder: ${JSON.stringify(saved.map((x) => x.rootPath))}`);
        await openHistory(page);
        const cards = page.locator('.snapshot-card__main');
        await eventually(async () => (await cards.count()) === saved.length, { message: 'every snapshot listed' });
        await cards.nth(ofHome[1]).click();
        await cards.nth(ofHome[0]).click();
        await page.getByRole('heading', { name: 'Between these scans' }).waitFor();
        await look(page, 'snapshots-diff');

        await openSection(page, 'My Activity');  // off the tool page, whose back button also says "My Tools"
        await openAgents(page);
        await eventually(async () => / across 2 agents · /.test(await page.locator('.agents-head__status').textContent()),
          { timeout: 30000, message: 'the agents read' });
        await look(page, 'agents');
        await page.getByRole('radio', { name: 'Usage' }).click();
        await page.getByRole('region', { name: 'By model' }).waitFor();
        await look(page, 'agents-usage');

        await openTool(page, 'Live Monitor');
        await page.getByRole('heading', { name: 'Working hardest' }).waitFor({ timeout: 15000 });
        await look(page, 'monitor');

        await openSection(page, 'Divuv Uzuv');
        await page.getByRole('button', { name: 'Explain System Data' }).click();
        await page.getByRole('dialog').first().waitFor();
        await look(page, 'system-data');
        await page.keyboard.press('Escape');

        // 8. The Settings window beside the main one.
        const settingsPage = await context.newPage();
        await settingsPage.goto(`${pageUrl}#settings`);
        await settingsPage.getByRole('navigation', { name: 'Settings sections' }).waitFor();
        await look(settingsPage, 'settings');
        await settingsPage.close();
        // The menu-bar popover's page, with this machine's figures.
        const popover = await context.newPage();
        await popover.setViewportSize({ width: 380, height: 720 });
        await popover.goto(`${pageUrl}#menubar`);
        await popover.getByRole('button', { name: 'Open Quindle' }).waitFor();
        await look(popover, 'popover');
        await popover.close();
        await assertCleanOnHost(watched);
        assert.deepEqual(violations, [], 'accessibility of the screens on the road');
        await page.close();

        // 9. Quit: the host ends cleanly and what was done stays recorded for the next start.
        const code = await host.quit();
        stopped = true;
        assert.equal(code, 0, 'the host ended cleanly');
        const db = join(host.root, 'data/com.quenmarrow.quindle/quindle.db');
        assert.ok(existsSync(db) && (await readFile(db)).length > 0, 'the database stays');
      } catch (error) {
        if (violations.length > 0) console.log(`accessibility so far:\n  ${violations.join('\n  ')}`);
        if (shots) await context.pages().at(-1)?.screenshot({ path: join(shots, 'road-failure.png') }).catch(() => {});
        throw error;
      } finally {
        if (!stopped) await host.stop();
        else await rm(host.root, { recursive: true, force: true });
        await rm(system, { recursive: true, force: true });
      }
    },
  },
];
