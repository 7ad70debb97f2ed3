// Protection from the intro to done: the six checks, the results, each review section, threats held in Recovery
// (and back with undo), a trace cleared for good, a user launch item removed (its file held). Runs on the mock
// engine, and on the native test host when QUINDLE_TESTHOST names its binary. With QUINDLE_SHOTS set to a folder,
// a screenshot of each screen is saved there.
import { existsSync } from 'node:fs';
import { copyFile, mkdir, mkdtemp, readFile, rm, stat, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { watchedPage } from '../lib/browser.mjs';
import { assert, assertClean, cutWithoutTitle, eventually } from '../lib/expect.mjs';
import { hostCall, eicarText, startHost } from '../lib/testhost.mjs';

const binary = process.env.QUINDLE_TESTHOST;
const shots = process.env.QUINDLE_SHOTS;
const dist = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'dist');
const EICAR = eicarText();

async function shoot(page, name) {
  if (!shots) return;
  await mkdir(shots, { recursive: true });
  await page.waitForTimeout(450);
  await page.screenshot({ path: join(shots, `${name}.png`) });
}

const sidebar = (page) => page.getByRole('navigation', { name: 'Protection sections' });
const exists = (path) => stat(path).then(() => true, () => false);

// From the sidebar to the results screen; returns once the results show.
export async function scanToResults(page, prefix) {
  await page.getByRole('navigation', { name: 'Sections', exact: true }).getByRole('button', { name: /^Protection/ }).click();
  await page.getByText('It finds known malware, not new or unknown threats', { exact: false }).waitFor();
  await shoot(page, `${prefix}-intro`);
  await page.evaluate(() => {
    window.__sawChecking = false;
    new MutationObserver(() => {
      if (document.querySelector('.title-block__eyebrow')?.textContent === 'Checking this computer') window.__sawChecking = true;
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  await page.getByRole('button', { name: 'Scan — Protection' }).click();
  if (prefix === 'mock') {
    await page.getByText('Checking this computer').waitFor();
    await page.waitForTimeout(500);
    await shoot(page, `${prefix}-scanning`);
  }
  await page.getByText('Scan complete').waitFor({ timeout: 30000 });
  assert.equal(await page.evaluate(() => window.__sawChecking), true, 'the checking page showed');
}

// The results chart carries one glyph: the check when nothing was found, else the raised hand.
async function assertGlyph(page, glyph) {
  const other = glyph === 'hand' ? 'check' : 'hand';
  await page.locator(`.hero-chart__${glyph}`).waitFor();
  assert.equal(await page.locator(`.hero-chart__${other}`).count(), 0, `no ${other} beside the ${glyph}`);
}

export const tests = [
  {
    name: 'the mock engine: every line the review cuts short carries its whole text as a title, at 1440 and 1180 px',
    async run({ context, origin }) {
      const watched = await watchedPage(context, origin, { init: () => localStorage.setItem('vusk.onboarded', '1') });
      const { page } = watched;
      await page.goto(`${origin}/`);
      await scanToResults(page, 'mock-cut');
      await page.getByRole('button', { name: 'Review Details' }).click();
      const rows = sidebar(page).getByRole('button');
      const labels = (await rows.allInnerTexts()).map((t) => t.split('\n')[0]).filter((t) => t !== 'Launch items');
      for (const width of [1440, 1180]) {
        await page.setViewportSize({ width, height: 900 });
        for (const label of labels) {
          await sidebar(page).getByRole('button', { name: label }).first().click();
          await page.locator('.protection-row').first().waitFor();
          assert.deepEqual(await cutWithoutTitle(page), [], `${label} at ${width} px`);
        }
      }
      await page.setViewportSize({ width: 1440, height: 900 });
      await assertClean(watched);
      await page.close();
    },
  },
  {
    name: 'the mock engine: scan, review every section, protect and reset',
    async run({ context, origin }) {
      const watched = await watchedPage(context, origin, { init: () => localStorage.setItem('vusk.onboarded', '1') });
      const { page } = watched;
      await page.goto(`${origin}/`);
      await scanToResults(page, 'mock');
      await page.getByRole('heading', { name: '2 known threats found' }).waitFor();
      await assertGlyph(page, 'hand');
      assert.equal(await page.locator('.command-button', { hasText: 'Remove' }).count(), 1);
      await shoot(page, 'mock-results');

      await page.getByRole('button', { name: 'Review Details' }).click();
      await page.getByRole('checkbox', { name: 'Select Eicar' }).waitFor();
      await shoot(page, 'mock-review-malware');
      // Firefox is open: its row says so and cannot be picked, until it is checked again after quitting.
      await sidebar(page).getByRole('button', { name: /Firefox/ }).click();
      await page.getByText('Firefox is open. Quit it to clear what it keeps', { exact: false }).waitFor();
      assert.equal(await page.getByRole('checkbox', { name: 'Select Cookies' }).isDisabled(), true);
      await shoot(page, 'mock-review-privacy-open');
      await page.getByRole('button', { name: 'Check again' }).click();
      await page.getByText('Choose what to clear.', { exact: false }).waitFor();
      await sidebar(page).getByRole('button', { name: /Google Chrome/ }).click();
      await page.getByText('Signs you out', { exact: true }).waitFor();
      await shoot(page, 'mock-review-privacy');
      await sidebar(page).getByRole('button', { name: /^App permissions/ }).click();
      await page.getByRole('button', { name: /^Camera/ }).click();
      // The grant by path cannot be reset here, and this system has no Settings pane to send it to.
      await page.getByRole('button', { name: 'Reset' }).waitFor();
      assert.equal(await page.getByRole('button', { name: 'Open Settings' }).count(), 0, 'no Settings pane to open');
      await page.getByRole('button', { name: 'Reset' }).click();
      await page.getByText('Reset. The app will ask again next time.').waitFor();
      await shoot(page, 'mock-review-permissions');
      await sidebar(page).getByRole('button', { name: /^System protections/ }).click();
      await page.getByText('Firewall', { exact: true }).waitFor();
      assert.equal(await page.getByRole('button', { name: 'Fix' }).count(), 0, 'no Settings pane to fix it in');
      // The one command that turns the firewall on, to copy.
      await page.getByRole('button', { name: 'Copy command' }).waitFor();
      assert.equal(await page.getByRole('button', { name: 'Copy command' }).count(), 1, 'only the firewall has a command');
      await shoot(page, 'mock-review-system');
      await sidebar(page).getByRole('button', { name: /^Launch items/ }).click();
      await page.getByText('All users').first().waitFor();
      assert.equal(await page.getByRole('button', { name: 'Settings', exact: true }).count(), 0, 'no Settings pane for a system daemon');
      await shoot(page, 'mock-review-startup');
      await page.getByRole('button', { name: 'Remove', exact: true }).first().click();
      await page.getByText('com.updater.helper will no longer start by itself.').waitFor();
      await sidebar(page).getByRole('button', { name: /^Browser extensions/ }).click();
      await page.getByText('Not from a store').waitFor();
      await shoot(page, 'mock-review-extensions');

      await page.locator('.command-button', { hasText: 'Remove' }).click();
      await page.getByRole('heading', { name: 'This computer is protected' }).waitFor({ timeout: 15000 });
      await page.getByText('2 threats removed.', { exact: false }).waitFor();
      await shoot(page, 'mock-done');
      await page.locator('.command-button', { hasText: 'Done' }).click();
      await page.getByRole('button', { name: 'Scan — Protection' }).waitFor();
      await assertClean(watched);
      await page.close();
    },
  },
  {
    name: 'the test host: a real threat held and undone, a trace cleared, a user launch item removed',
    skip: () => !binary || !existsSync(binary),
    skipReason: 'QUINDLE_TESTHOST does not name the test host binary',
    async run({ context }) {
      // Our shipped rules below a fixture system root, as an installed package has them.
      const system = await mkdtemp(join(tmpdir(), 'quindle-system-'));
      const rules = join(dirname(dirname(binary)), 'share/com.quenmarrow.quindle/rules/Contents');
      const target = join(system, 'usr/share/com.quenmarrow.quindle/rules/Contents');
      await mkdir(join(target, 'Resources'), { recursive: true });
      for (const f of ['Resources/XProtect.yara', 'Resources/XPScripts.yr', 'Info.plist']) await copyFile(join(rules, f), join(target, f));
      process.env.QUINDLE_TEST_ROOTS = JSON.stringify({ system });
      // Debian's own browser, with the profile it makes on first start.
      const host = await startHost(binary, dist, {}, { prepare: async ({ root }) => {
        const profile = join(root, 'config/chromium/Default');
        await mkdir(profile, { recursive: true });
        for (const [name, bytes] of [['Preferences', 20], ['History', 160_000], ['Cookies', 28_000], ['Web Data', 90_000]])
          await writeFile(join(profile, name), Buffer.alloc(bytes, 0x61));
        return {};
      } });
      delete process.env.QUINDLE_TEST_ROOTS;
      const { home } = host;
      const chromium = join(dirname(home), 'config/chromium/Default');
      const threat = join(home, 'Downloads/invoice-viewer.sh');
      const agent = join(home, 'Library/LaunchAgents/com.example.sync.plist');
      const history = join(home, '.bash_history');
      await mkdir(dirname(threat), { recursive: true });
      await writeFile(threat, `#!/bin/sh\necho '${EICAR}'\n`, { mode: 0o755 });
      await mkdir(dirname(agent), { recursive: true });
      await writeFile(agent, '<?xml version="1.0"?><plist version="1.0"><dict><key>Label</key><string>Example Sync</string>'
        + '<key>ProgramArguments</key><array><string>/usr/bin/env</string></array></dict></plist>');
      await writeFile(history, 'ls\ncd /tmp\n');
      try {
        const { page: pageUrl } = host.info;
        const watched = await watchedPage(context, new URL(pageUrl).origin, { init: () => localStorage.setItem('vusk.onboarded', '1') });
        const { page } = watched;
        await page.goto(pageUrl);
        await scanToResults(page, 'host');
        await page.getByRole('heading', { name: '1 known threat found' }).waitFor();
        await assertGlyph(page, 'hand');
        await shoot(page, 'host-results');
        await page.getByRole('button', { name: 'Review Details' }).click();
        await page.getByRole('checkbox', { name: 'Select Eicar' }).waitFor();
        await shoot(page, 'host-review-malware');
        for (const [row, text, name] of [
          [/^Chromium/, 'Autofill form history', 'privacy-chromium'], [/Terminal/, 'Terminal command history', 'privacy'], [/^App permissions/, 'No app permissions to show', 'permissions'],
          [/^System protections/, 'Security updates', 'system'], [/^Browser extensions/, 'No browser extensions', 'extensions'],
          [/^Launch items/, 'Example Sync', 'startup']]) {
          await sidebar(page).getByRole('button', { name: row }).click();
          await page.getByText(text, { exact: true }).first().waitFor();
          await shoot(page, `host-review-${name}`);
        }
        // The user agent: stopped (no launchctl here, nothing runs it) and its file held in Recovery.
        await page.getByRole('button', { name: 'Remove', exact: true }).first().click();
        await page.getByText('Example Sync will no longer start by itself.').waitFor();
        await eventually(async () => !(await exists(agent)), { message: 'the agent file moved' });

        // The threat, Chromium's history and form entries (on by default; its cookies are not) and the shell history
        // (picked by hand: it is not on by default).
        await sidebar(page).getByRole('button', { name: /Terminal/ }).click();
        await page.getByRole('checkbox', { name: 'Select Terminal command history' }).click();
        await page.locator('.command-button', { hasText: 'Remove' }).click();
        await page.getByRole('heading', { name: 'This computer is protected' }).waitFor({ timeout: 20000 });
        await page.getByText('1 threat removed. 3 privacy traces cleared', { exact: false }).waitFor();
        await shoot(page, 'host-done');
        assert.equal(await exists(threat), false, 'the threat left its folder');
        assert.equal(await exists(history), false, 'the history was cleared');
        assert.deepEqual(await Promise.all(['History', 'Web Data', 'Cookies'].map((f) => exists(join(chromium, f)))), [false, false, true],
          "Chromium's history and form entries cleared, its cookies kept");

        // Undo puts the threat back; the trace was removed for good.
        const txs = (await hostCall(host.info, 'transactions_list', '{}')).body;
        const held = txs.find((t) => t.label === 'Threats quarantined');
        assert.ok(held, 'the quarantine is a transaction');
        assert.equal((await hostCall(host.info, 'transaction_undo', JSON.stringify({ id: held.id }))).status, 200);
        assert.equal(await readFile(threat, 'utf8'), `#!/bin/sh\necho '${EICAR}'\n`);
        assert.equal(txs.find((t) => t.label === 'Privacy traces cleared').items[0].outcome, 'removed');
        assert.deepEqual(watched.problems.filter((p) => !p.startsWith('console: ')), [], 'page errors');
        assert.deepEqual(await watched.violations(), [], 'content-security-policy violations');
        await page.close();
      } finally {
        await host.stop();
        await rm(system, { recursive: true, force: true });
      }
    },
  },
];
