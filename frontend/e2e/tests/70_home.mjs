// Rired Iroz and My Activity: the five module scans at once, one Run for what is safe, and the record of it in My
// Activity (labels, outcomes, removed and held bytes, Recovery, a suggestion that leads to its screen, Undo).
// Runs on the mock engine, and on the native test host when QUINDLE_TESTHOST names its binary, with fixtures for
// every module on a temporary HOME. With QUINDLE_SHOTS set to a folder, screenshots are saved there.
import { existsSync } from 'node:fs';
import { mkdir, readFile, rm } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { watchedPage } from '../lib/browser.mjs';
import { assert, assertClean, assertCleanOnHost, eventually } from '../lib/expect.mjs';
import { bytesText, freeSpaceHistory, hostCall, shippedRulesRoot, eicarText, startHost } from '../lib/testhost.mjs';

const binary = process.env.QUINDLE_TESTHOST;
const shots = process.env.QUINDLE_SHOTS;
const dist = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'dist');
const EICAR = eicarText();
const CARDS = ['Cleanup', 'Protection', 'Performance', 'Applications', 'My Clutter'];

async function shoot(page, name) {
  if (!shots) return;
  await mkdir(shots, { recursive: true });
  await page.waitForTimeout(450);
  await page.screenshot({ path: join(shots, `${name}.png`) });
}

const card = (page, label) => page.getByRole('article', { name: label, exact: true });
const tile = (page, title) => page.getByRole('region', { name: title, exact: true });
const action = (page) => page.locator('.module-screen__action');

// From the intro to the results, every card finished (none still "Scanning…").
export async function scanToResults(page, timeout) {
  await page.getByRole('button', { name: 'Scan — Rired Iroz' }).click();
  await page.getByRole('button', { name: 'Stop Rired Iroz' }).waitFor();
  await page.getByRole('heading', { name: /^Your tasks are ready to run|^Nothing needs running/ }).waitFor({ timeout });
  for (const label of CARDS) {
    assert.equal(await card(page, label).getByText('Scanning…').count(), 0, `${label} finished`);
    assert.equal(await card(page, label).getByText('Could not check').count(), 0, `${label} checked`);
  }
  await page.getByRole('region', { name: 'Diagnosis' }).waitFor();
}

export async function runIncluded(page, timeout) {
  await action(page).getByRole('button', { name: /^Run/ }).click();
  await page.getByRole('heading', { name: /^All done\./ }).waitFor({ timeout });
  await page.getByText(/^Scanned in /).waitFor();
}

// A history row of a transaction by its label.
const txRow = (page, label) => tile(page, 'History').locator('.history-row').filter({ has: page.getByRole('button', { name: label, exact: true }) });

export const tests = [
  {
    name: 'Rired Iroz on the mock engine: stop returns to the intro; scan, run, done, then My Activity and Undo',
    async run({ context, origin }) {
      const watched = await watchedPage(context, origin, { init: () => {
        localStorage.setItem('vusk.onboarded', '1');
        localStorage.setItem('quindle.mock.pace', '0.2');
      } });
      const { page } = watched;
      await page.goto(`${origin}/`);
      // Stop and Start Over, pressed from the keyboard, leave the focus on the intro's Scan, not at the window's top.
      const scanFocused = () => eventually(() => page.evaluate(() => document.activeElement?.getAttribute('aria-label') === 'Scan — Rired Iroz'),
        { message: 'the focus on Scan' });
      await page.getByRole('button', { name: 'Scan — Rired Iroz' }).click();
      await page.getByRole('button', { name: 'Stop Rired Iroz' }).focus();
      await page.keyboard.press('Enter');
      await page.getByRole('button', { name: 'Scan — Rired Iroz' }).waitFor();
      await scanFocused();
      await scanToResults(page, 90000);
      await page.getByRole('button', { name: 'Start Over' }).focus();
      await page.keyboard.press('Enter');
      await scanFocused();

      await scanToResults(page, 90000);
      await shoot(page, 'mock-smartcare-results');
      for (const label of ['Cleanup', 'Protection'])
        assert.equal(await page.getByRole('checkbox', { name: `Include ${label} in Run` }).getAttribute('aria-checked'), 'true');
      assert.ok(await page.getByRole('region', { name: 'Diagnosis' }).getByText('Attention needed').isVisible());
      // The Safe tile counts what Run does: unticking Protection takes its threats out, ticking it puts them back.
      const safe = page.getByRole('region', { name: 'Diagnosis' }).getByLabel('Safe', { exact: true });
      await safe.getByText(/threats? to quarantine/).waitFor();
      await page.getByRole('checkbox', { name: 'Include Protection in Run' }).click();
      await eventually(async () => !/quarantine/.test(await safe.innerText()), { message: 'the Safe tile without threats' });
      await shoot(page, 'mock-smartcare-safe-unticked');
      await page.getByRole('checkbox', { name: 'Include Protection in Run' }).click();
      await safe.getByText(/threats? to quarantine/).waitFor();
      await runIncluded(page, 90000);
      await card(page, 'Cleanup').getByText('Cleaned and verified').waitFor();
      await card(page, 'Protection').getByText(/threats? removed$/).waitFor();
      await page.getByRole('region', { name: 'Cleanup summary' }).waitFor();
      await shoot(page, 'mock-smartcare-done');

      await page.getByRole('button', { name: 'View Details' }).click();
      await page.getByRole('heading', { name: 'My Activity', exact: true, level: 2 }).waitFor();
      await txRow(page, 'Threats quarantined').getByText(/in Recovery/).waitFor();
      await txRow(page, 'Junk Cleanup').first().waitFor();
      assert.match(await tile(page, 'Checked for known malware').innerText(), /2 threats quarantined/);
      await page.getByRole('button', { name: 'Threats quarantined', exact: true }).click();
      await txRow(page, 'Threats quarantined').getByText(/^2 items processed · 2 moved to Recovery/).waitFor();
      await txRow(page, 'Threats quarantined').getByText('In Recovery', { exact: true }).first().waitFor();
      await shoot(page, 'mock-activity');
      await page.getByRole('button', { name: 'Undo Threats quarantined' }).click();
      await page.getByText('Threats quarantined: put back.').waitFor();
      await txRow(page, 'Threats quarantined').getByText(/put back$/).waitFor();
      await assertClean(watched);
      await page.close();
    },
  },
  {
    name: 'Rired Iroz and My Activity on the test host: five real scans, a Run, the record, a suggestion, Undo',
    skip: () => !binary || !existsSync(binary),
    skipReason: 'needs QUINDLE_TESTHOST',
    async run({ context }) {
      const system = await shippedRulesRoot(binary);
      // Eight days of history losing a twentieth of the room above a tenth free each day (2 GB at least): low soon.
      const probe = await freeSpaceHistory({ days: 0, everySeconds: 600, lossPerDay: 0 });
      const room = probe.free - probe.total / 10;
      const { rows } = await freeSpaceHistory({ days: 8, everySeconds: 600, lossPerDay: Math.max(room / 20, 2e9) });
      const big = Buffer.alloc(60_000_000, 0x5a);
      const copy = Buffer.from(Array.from({ length: 300_000 }, (_, i) => (i * 7) % 253));
      const host = await startHost(binary, dist, {
        'Library/Caches/com.example.viewer/cache.db': 300_000,
        '.cache/thumbnails/large/a.png': 90_000,
        '.cache/pip/http/wheel': 50_000,
        'Downloads/report.pdf': copy,
        'Downloads/report (1).pdf': copy,
        'Downloads/old-footage.mov': { content: big, ageDays: 400 },
        'Downloads/invoice-viewer.sh': `#!/bin/sh\necho '${EICAR}'\n`,
      }, { prefix: 'quindle-home-', prepare: async () => ({
        XDG_CACHE_HOME: null, QUINDLE_TEST_ROOTS: JSON.stringify({ system }), QUINDLE_TEST_FREE_SPACE: JSON.stringify(rows),
      }) });
      const threat = join(host.home, 'Downloads/invoice-viewer.sh');
      try {
        const { page: pageUrl } = host.info;
        const watched = await watchedPage(context, new URL(pageUrl).origin, { init: () => localStorage.setItem('vusk.onboarded', '1') });
        const { page } = watched;
        await page.goto(pageUrl);
        await scanToResults(page, 120000);
        await shoot(page, 'host-smartcare-results');
        await card(page, 'Protection').getByText('1 threat', { exact: true }).waitFor();
        await card(page, 'My Clutter').getByText('worth a look').waitFor();
        // This machine's own disk decides which (others write to it meanwhile): a projection while above a tenth
        // free, else the low-disk line.
        assert.match(await page.getByRole('region', { name: 'Diagnosis' }).innerText(),
          /has .+ free — under a tenth of the disk|At the rate of the last \d+ days, .+ gets down to a tenth free around/);
        // The thumbnail reset is due beside the thumbnail cache the cleanup takes as junk: both run, both succeed.
        assert.equal(await page.getByRole('checkbox', { name: 'Include Performance in Run' }).getAttribute('aria-checked'), 'true');
        await runIncluded(page, 120000);
        await card(page, 'Cleanup').getByText('Cleaned and verified').waitFor();
        await card(page, 'Protection').getByText('1 threat removed').waitFor();
        await card(page, 'Performance').getByText('1 task run', { exact: true }).waitFor();
        assert.equal(await page.getByText('Needs a look').count(), 0, 'no step of the Run failed');
        assert.equal(existsSync(join(host.home, '.cache/thumbnails/large/a.png')), false, 'the thumbnails went');
        // Applications' card follows what the Run removed: it says what the engine counts as leftovers now.
        const left = (await hostCall(host.info, 'apps_orphans', '{}')).body.reduce((t, o) => t + o.bytes, 0);
        await eventually(async () => {
          const text = await card(page, 'Applications').innerText();
          return left === 0 ? /No leftovers found|available to install/.test(text) : text.includes(`${bytesText(left)} of leftovers`);
        }, { message: `the Applications card with ${left} bytes of leftovers`, timeout: 30000 });
        await shoot(page, 'host-smartcare-done');
        assert.equal(existsSync(threat), false, 'the threat was held');
        assert.equal(existsSync(join(host.home, '.cache/pip')), false, 'the safe junk went');

        const txs = (await hostCall(host.info, 'transactions_list', '{}')).body;
        const junk = txs.find((t) => t.label === 'Junk Cleanup');
        const quarantine = txs.find((t) => t.label === 'Threats quarantined');
        assert.ok(junk && quarantine, `both runs recorded (${txs.map((t) => t.label)})`);
        const status = (await hostCall(host.info, 'recovery_status', '{}')).body;
        assert.ok(status.bytes > 0, 'Recovery holds the threat');

        await page.getByRole('button', { name: 'View Details' }).click();
        await page.getByRole('heading', { name: 'My Activity', exact: true, level: 2 }).waitFor();
        await page.getByText(/^Since /).waitFor();
        await txRow(page, 'Junk Cleanup').getByText(/removed/).waitFor();
        await txRow(page, 'Threats quarantined').getByText(/in Recovery$/).waitFor();
        await page.getByRole('button', { name: 'Junk Cleanup', exact: true }).click();
        await txRow(page, 'Junk Cleanup').getByText(/items processed · \d+ removed for good/).waitFor();
        await txRow(page, 'Junk Cleanup').getByText('Removed', { exact: true }).first().waitFor();
        const removedTile = await tile(page, 'Removed for good').innerText();
        assert.match(removedTile, /in the last 30 days/);
        assert.match(removedTile, /Cleanup/);
        assert.match(await tile(page, 'Checked for known malware').innerText(), /1 threat quarantined/);
        const recovery = await page.locator('#recovery-tile').innerText();
        assert.match(recovery, /1 item held for Undo/);
        await tile(page, 'Storage forecast').getByText(/^Already low$|^Around |^Steady$/).waitFor();
        await tile(page, 'Right now').getByText(/^\d+%$/).first().waitFor();
        await shoot(page, 'host-activity');
        await page.locator('.module-screen__body').evaluate((e) => e.scrollTo(0, e.scrollHeight));
        await shoot(page, 'host-activity-bottom');

        // The first suggestion leads to its screen (the shrinking disk to Divuv Uzuv, when this disk's readings say so).
        await page.locator('.module-screen__body').evaluate((e) => e.scrollTo(0, 0));
        const first = tile(page, 'Computer Intelligence').locator('.suggestion').first();
        const shrinking = /is under a tenth free|runs low around/.test(await first.innerText());
        await first.click();
        await eventually(async () => {
          const title = await page.locator('.module-screen__title').first().innerText();
          return shrinking ? title === 'Divuv Uzuv' : title !== 'My Activity';
        }, { message: 'the suggestion opened its screen' });

        // Undo the quarantine from the history: the file is back, byte for byte.
        await page.getByRole('button', { name: /^My Activity/ }).first().click();
        await page.getByRole('button', { name: 'Undo Threats quarantined' }).click();
        await page.getByText('Threats quarantined: put back.').waitFor({ timeout: 20000 });
        await eventually(() => existsSync(threat), { message: 'the threat back on disk' });
        assert.equal(await readFile(threat, 'utf8'), `#!/bin/sh\necho '${EICAR}'\n`);
        await txRow(page, 'Threats quarantined').getByText(/put back$/).waitFor();
        await page.locator('#recovery-tile').getByText('Nothing held. Removed apps and files wait here before they go for good.').waitFor();
        await assertCleanOnHost(watched);
        await page.close();
      } finally {
        await host.stop();
        await rm(system, { recursive: true, force: true });
      }
    },
  },
];
