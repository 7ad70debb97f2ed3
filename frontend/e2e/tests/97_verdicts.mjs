// What the screens conclude, on the native test host over one home with four known-malware matches, junk, an
// app and two coding agents' folders: each verdict agrees with the findings and with every other screen, each
// total adds up, and an undo puts what it restored back on the map. With QUINDLE_SHOTS set to a folder, every
// screen is saved there at 1440 x 900 and 1180 x 760.
import { existsSync } from 'node:fs';
import { chmod, mkdir, rm, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { watchedPage } from '../lib/browser.mjs';
import { assert, assertCleanOnHost, eventually } from '../lib/expect.mjs';
import { eicarText, hostCall, shippedRulesRoot, startHost } from '../lib/testhost.mjs';
import { FILES as AGENT_FILES } from './62_agents.mjs';

const binary = process.env.QUINDLE_TESTHOST;
const shots = process.env.QUINDLE_SHOTS;
const dist = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'dist');
const THREATS = ['Downloads/invoice.sh', 'Downloads/viewer.sh', 'Downloads/setup.sh', 'Downloads/update.sh'];
const SIZES = [{ width: 1440, height: 900 }, { width: 1180, height: 760 }];

async function shoot(page, name) {
  if (!shots) return;
  await mkdir(shots, { recursive: true });
  const size = page.viewportSize();
  for (const s of SIZES) {
    await page.setViewportSize(s);
    await page.waitForTimeout(450);
    await page.screenshot({ path: join(shots, `${name}-${s.width}.png`) });
  }
  await page.setViewportSize(size);
}

const nav = (page, name) =>
  page.getByRole('navigation', { name: 'Sections', exact: true }).getByRole('button', { name }).first().click();
const tile = (page, title) => page.getByRole('region', { name: title, exact: true });
const text = async (locator) => (await locator.innerText()).replace(/\s+/g, ' ').trim();

// One byte figure as the page writes it ("106 MB", "21.8 KB", "0 B"), in bytes as the page's units count them.
function bytesOf(figure) {
  const m = /([\d.,]+)\s*(B|KB|MB|GB|TB)/.exec(figure);
  assert.ok(m, `a byte figure in "${figure}"`);
  return Number(m[1].replace(/,/g, '')) * 1000 ** ['B', 'KB', 'MB', 'GB', 'TB'].indexOf(m[2]);
}

// Downloads on the map of the home folder: its size and count as the folder list's head shows them.
async function downloadsOnMap(page) {
  await nav(page, /^Divuv Uzuv/);
  const last = page.getByRole('button', { name: /^Open the last map of / });
  const root = page.locator('.folder-list__root');
  const row = page.locator('.folder-list__name', { hasText: /^Downloads$/ });
  // After a change on disk the map may still be settling (a slow machine shows its steps longer): act on what it
  // shows now, again, until it stands at Downloads, rather than on what it showed once.
  await eventually(async () => {
    if ((await root.count()) > 0 && (await root.innerText()) === 'Downloads') return true;
    if ((await last.count()) > 0) await last.click({ timeout: 2000 });
    else if ((await row.count()) > 0) await row.first().click({ timeout: 2000 });
    return false;
  }, { message: 'the map at Downloads', timeout: 60000 });
  return text(page.locator('.folder-list__meta'));
}

// Every item the Cleanup review holds as safe (no "Your call", no "Left alone"), in bytes, over all its groups.
async function safeInReview(page) {
  let total = 0;
  const rows = page.locator('.sidebar-row');
  for (let i = 0; i < await rows.count(); i++) {
    await rows.nth(i).locator('.sidebar-row__main').click();
    await eventually(async () => (await rows.nth(i).getAttribute('class')).includes('is-active'), { message: `review row ${i}` });
    for (const item of await page.locator('.junk-item').all())
      if (await item.locator('.badge').count() === 0) total += bytesOf(await text(item.locator('.junk-item__bytes')));
  }
  return total;
}

async function startVerdictHost() {
  const system = await shippedRulesRoot(binary);
  const files = {
    'Library/Caches/com.example.viewer/cache.db': 300_000,
    '.cache/thumbnails/large/a.png': 90_000,
    '.cache/pip/http/wheel': 50_000,
    '.local/share/Trash/files/old.txt': 20_000,
    'Downloads/Setup.DMG': 70_000,
    ...Object.fromEntries(Object.entries(AGENT_FILES).map(([path, content]) => [path, { content, mtime: 1_700_000_000 }])),
    ...Object.fromEntries(THREATS.map((path) => [path, `#!/bin/sh\necho '${eicarText()}'\n`])),
  };
  const host = await startHost(binary, dist, files, {
    prefix: 'quindle-verdicts-',
    async prepare({ root, home }) {
      const image = join(home, 'Applications/Viewer-x86_64.AppImage');
      await mkdir(dirname(image), { recursive: true });
      await writeFile(image, '');
      await chmod(image, 0o755);
      await mkdir(join(home, '.local/share/applications'), { recursive: true });
      await writeFile(join(home, '.local/share/applications/org.example.Viewer.desktop'),
        `[Desktop Entry]\nType=Application\nName=Viewer\nExec=${image} %F\nX-AppImage-Version=1.2\n`);
      await mkdir(join(home, '.config/Viewer'), { recursive: true });
      await writeFile(join(home, '.config/Viewer/settings.ini'), 'zoom=2\n');
      await mkdir(join(root, 'proc'), { recursive: true });
      return {
        XDG_DATA_HOME: join(home, '.local/share'), XDG_CONFIG_HOME: join(home, '.config'), XDG_CACHE_HOME: null,
        XDG_DATA_DIRS: undefined, QUINDLE_TEST_ROOTS: JSON.stringify({ system, proc: root }),
      };
    },
  });
  return { ...host, system };
}

export const tests = [
  {
    name: 'the test host: verdicts agree across screens and every total adds up',
    skip: () => !binary || !existsSync(binary),
    skipReason: 'needs QUINDLE_TESTHOST',
    async run({ context }) {
      const host = await startVerdictHost();
      try {
        const { page: pageUrl } = host.info;
        const watched = await watchedPage(context, new URL(pageUrl).origin, { init: () => localStorage.setItem('vusk.onboarded', '1') });
        const { page } = watched;
        await page.goto(pageUrl);

        // ---- Divuv Uzuv maps the home folder first, so the removals and the undo below show on its map.
        await nav(page, /^Divuv Uzuv/);
        await page.getByRole('button', { name: /^Disk or folder to map: / }).click();
        await page.getByRole('option', { name: /Home folder/ }).getByRole('button').click();
        await page.getByRole('button', { name: 'Scan — Divuv Uzuv' }).click();
        await page.locator('.map-header__title').waitFor({ timeout: 60000 });
        const mapped = await downloadsOnMap(page);
        const count = (meta) => Number(/([\d,]+) items?$/.exec(meta)[1].replace(/,/g, ''));

        // ---- Protection: four matches, and protections that could not be read are not "All on".
        await nav(page, /^Protection/);
        await page.getByRole('button', { name: 'Scan — Protection' }).click();
        await page.getByText('Scan complete').waitFor({ timeout: 60000 });
        await page.getByRole('heading', { name: '4 known threats found' }).waitFor();
        const checks = (await hostCall(host.info, 'security_checkup')).body;
        const unknown = checks.filter((c) => c.level === 'unknown').length;
        const system = await text(page.locator('.protection-results__row', { hasText: 'System protections' }));
        if (unknown === checks.length) assert.equal(system, 'System protections Could not be checked');
        else assert.notEqual(system, 'System protections All on', `${unknown} of ${checks.length} rows unknown`);
        assert.ok(checks.find((c) => c.id === 'updates').level !== 'good' || existsSync('/Library/Preferences'),
          'security updates read as on only where the settings folder is');
        // No privacy traces here, so the chart is its placeholder; the malware count still stands in its centre.
        assert.equal(await text(page.locator('.hero-chart__centre-stack')), '4 known malware');
        await shoot(page, 'protection-results');

        // Two of the four moved to Recovery: the done screen does not call the machine protected.
        await page.getByRole('button', { name: 'Review Details' }).click();
        const boxes = page.getByRole('checkbox', { name: /^Select Eicar/ });
        await eventually(async () => (await boxes.count()) === 4, { message: 'four threat rows' });
        for (const i of [0, 1]) await boxes.nth(i).click();
        await page.locator('.command-button', { hasText: 'Remove' }).click();
        await page.getByRole('heading', { name: '2 known threats still here' }).waitFor({ timeout: 30000 });
        assert.equal(await page.getByRole('heading', { name: 'This computer is protected' }).count(), 0);
        await shoot(page, 'protection-done');
        assert.equal(THREATS.filter((p) => existsSync(join(host.home, p))).length, 2, 'two matches stay on disk');
        const removed = await downloadsOnMap(page);
        assert.equal(count(removed), count(mapped) - 2, `the map without the two: ${mapped}, then ${removed}`);

        // ---- My Activity reads the same two.
        await nav(page, /^My Activity/);
        await page.getByRole('heading', { name: 'My Activity', exact: true, level: 2 }).waitFor();
        const health = tile(page, 'Computer health');
        await health.getByText('Needs care').waitFor();
        await health.getByText('2 files matched known malware').waitFor();
        await tile(page, 'Checked for known malware').getByText('2 files matched known malware').waitFor();
        const ideas = tile(page, 'Computer Intelligence');
        await ideas.getByText('2 files matched known malware').waitFor();
        assert.equal(await page.getByText(/in good shape/).count(), 0, 'nothing calls the Mac in good shape');
        assert.equal(await page.getByText('Nothing matched Quindle’s signatures').count(), 0);
        await shoot(page, 'activity');

        // ---- The popover, another window of the same page, agrees.
        const pop = await watchedPage(context, new URL(pageUrl).origin, { init: () => localStorage.setItem('vusk.onboarded', '1') });
        await pop.page.setViewportSize({ width: 380, height: 720 });
        await pop.page.goto(pageUrl.replace(/index\.html$/, 'index.html#menubar'));
        await eventually(async () => (await pop.page.locator('.mb-head__health').textContent()) === 'Computer Health: Needs care',
          { message: 'the popover health', timeout: 15000 });
        assert.equal(await pop.page.locator('.mb-chip').textContent(), '2 found');
        assert.equal(await pop.page.getByText('Your computer is in good shape').count(), 0);
        if (shots) await pop.page.screenshot({ path: join(shots, 'popover.png') });
        await pop.page.close();

        // ---- Performance: a task that cannot run is never counted as done.
        const tasks = (await hostCall(host.info, 'maintenance_list')).body;
        await nav(page, /^Performance/);
        await page.getByRole('button', { name: 'Scan — Performance' }).click();
        await page.getByText('Scan complete').waitFor({ timeout: 60000 });
        const title = await text(page.locator('.title-block__title'));
        const steps = await text(page.locator('.step-list'));
        if (tasks.every((t) => t.unavailable)) {
          assert.equal(title, 'No maintenance can run here');
          assert.match(steps, /Maintenance tasks Not available here/);
          const row = page.locator('.step', { hasText: 'Maintenance tasks' });
          assert.equal(await row.getByRole('img', { name: 'Done' }).count(), 0, 'an unavailable task is not marked done');
          assert.equal(await row.getByRole('img', { name: 'Not available' }).count(), 1);
        }
        assert.ok(!/All maintenance done/.test(title) || tasks.some((t) => !t.unavailable), title);
        await shoot(page, 'performance-results');

        // ---- Cleanup: the headline, the shelves and the selection are one total; what is left adds up.
        await nav(page, /^Cleanup/);
        await page.getByRole('button', { name: 'Scan — Cleanup' }).click();
        await page.getByText('Scan complete').waitFor({ timeout: 60000 });
        const headline = bytesOf(await text(page.locator('.title-block__title')));
        const blurb = await text(page.locator('.title-block__blurb'));
        const picked = bytesOf(blurb.slice(blurb.indexOf('found.')));
        const shelves = (await page.locator('.shelf-row__value').allInnerTexts()).filter((v) => /\d/.test(v)).map(bytesOf);
        const near = (a, b) => Math.abs(a - b) <= Math.max(a, b) * 0.01 + 1000;
        assert.ok(near(headline, picked), `the headline ${headline} is what is selected, ${picked}`);
        assert.ok(near(headline, shelves.reduce((s, b) => s + b, 0)), `the headline ${headline} is the shelves' ${shelves}`);
        await shoot(page, 'cleanup-results');
        // A first clean leaves the Trash: what the done screen says is left is the safe junk its review still holds.
        await page.getByRole('button', { name: 'Review Details' }).click();
        await page.getByRole('checkbox', { name: 'Select all Trash Bins' }).click();
        await page.locator('.command-button', { hasText: 'Clean' }).click();
        await page.getByText('Cleanup complete').waitFor({ timeout: 60000 });
        const first = bytesOf(await text(page.locator('.title-block__title')));
        const leftButton = page.getByRole('button', { name: /^Review [\d.,]+ [KMGT]?B left$/ });
        const left = bytesOf(await leftButton.innerText());
        assert.ok(near(first + left, headline), `cleaned ${first} and left ${left} make the headline ${headline}`);
        await shoot(page, 'cleanup-done-left');
        await leftButton.click();
        const held = await safeInReview(page);
        assert.ok(near(left, held), `the ${left} left is what the review holds as safe, ${held}`);
        // The rest goes too: nothing safe is left then.
        await page.getByRole('checkbox', { name: 'Select all Trash Bins' }).click();
        await page.locator('.command-button', { hasText: 'Clean' }).click();
        await page.getByText('Cleanup complete').waitFor({ timeout: 60000 });
        const cleaned = bytesOf(await text(page.locator('.title-block__title')));
        assert.ok(near(cleaned, left), `what was cleaned, ${cleaned}, is what was left`);
        assert.equal(await page.getByRole('button', { name: /^Review [\d.,]+ [KMGT]?B left$/ }).count(), 0, 'no safe junk is left');
        await page.getByRole('button', { name: 'Review what is left' }).waitFor();
        await shoot(page, 'cleanup-done');

        // ---- Applications: an empty app's uninstall counts what went; the updater says what it checked.
        await nav(page, /^Applications/);
        await page.getByRole('button', { name: /^Scan — Applications/ }).click();
        await page.getByText('App Updater').waitFor({ timeout: 60000 });
        assert.equal(await page.getByText('All up to date').count(), 0);
        await shoot(page, 'applications-results');
        await page.getByRole('button', { name: /^App Updater/ }).click();
        await page.getByText('No updates found').waitFor();
        assert.equal(await page.getByText('Every app is up to date').count(), 0);
        await shoot(page, 'applications-updater');
        await page.getByRole('button', { name: /^Uninstaller/ }).click();
        await page.getByRole('button', { name: 'Show what Viewer keeps' }).click();
        await page.getByRole('checkbox', { name: 'Also remove ~/.config/Viewer' }).click();
        await page.getByRole('checkbox', { name: 'Select Viewer' }).click();
        await page.locator('.command-button', { hasText: 'Uninstall' }).click();
        await page.getByRole('region', { name: 'Cleanup summary' }).waitFor({ timeout: 30000 });
        const eyebrow = await text(page.locator('.title-block__eyebrow'));
        assert.notEqual(eyebrow.toLowerCase(), 'nothing removed', 'the headline counts what was held');
        const txs = (await hostCall(host.info, 'transactions_list', '{}')).body;
        const uninstall = txs.find((t) => t.label === 'Uninstalled Viewer');
        assert.ok(uninstall, 'the uninstall is recorded');
        assert.equal(bytesOf(await text(page.locator('.title-block__title'))) > 0, uninstall.bytesRemoved + uninstall.bytesHeld > 0);
        await shoot(page, 'applications-done');

        // ---- Coding Agents: the last days, oldest on the left.
        await page.getByRole('button', { name: /^My Tools/ }).click();
        await page.getByRole('button', { name: 'Open — Coding Agents' }).click();
        await page.getByRole('heading', { name: 'Coding Agents', level: 1 }).waitFor();
        await page.getByRole('radio', { name: 'Usage' }).click();
        const days = page.getByRole('region', { name: 'Output tokens, by day' });
        await days.waitFor({ timeout: 30000 });
        const titles = await days.locator('.agent-days__bar').evaluateAll((els) => els.map((e) => e.getAttribute('title')));
        const order = titles.map((t) => t.slice(0, 10));
        assert.ok(order.length >= 2, `bars: ${titles}`);
        assert.deepEqual(order, [...order].sort(), 'oldest day on the left');
        await shoot(page, 'agents');

        // ---- An undo in My Activity puts the two matches back, and the map shows Downloads as it was mapped.
        const malware = (await hostCall(host.info, 'transactions_list', '{}')).body.find((t) => t.label === 'Threats quarantined');
        assert.ok(malware, 'the removal of the matches is recorded');
        await nav(page, /^My Activity/);
        await page.getByRole('button', { name: `Undo ${malware.label}`, exact: true }).click();
        await eventually(async () => THREATS.every((p) => existsSync(join(host.home, p))), { message: 'the two matches back on disk' });
        await downloadsOnMap(page);
        await eventually(async () => (await text(page.locator('.folder-list__meta'))) === mapped,
          { message: `Downloads back to ${mapped} without a rescan`, timeout: 20000 });
        await shoot(page, 'map-after-undo');

        // ---- The volume record: no purgeable space this file system never reported.
        const volumes = (await hostCall(host.info, 'volumes_list')).body;
        for (const v of volumes) if (v.fsType !== 'apfs') assert.equal(v.purgeable, 0, `${v.mountPoint} (${v.fsType})`);
        assert.equal(await page.getByText(/purgeable/i).count(), 0, 'no purgeable space on the meters');

        await assertCleanOnHost(watched);
        await page.close();
      } finally {
        await host.stop();
        await rm(host.system, { recursive: true, force: true });
      }
    },
  },
];
