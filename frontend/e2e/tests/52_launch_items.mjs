// A launch item as Performance and Protection list it, on the mock engine: the same texts in both, no button for
// what Quindle cannot remove (this system has no Settings pane for it), and a removal from Performance that Protection's next scan no longer finds.
// With QUINDLE_SHOTS set to a folder, each list is saved there.
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { watchedPage } from '../lib/browser.mjs';
import { assert, assertClean } from '../lib/expect.mjs';

const shots = process.env.QUINDLE_SHOTS;

async function shoot(page, name) {
  if (!shots) return;
  await mkdir(shots, { recursive: true });
  await page.waitForTimeout(450);
  await page.screenshot({ path: join(shots, `${name}.png`) });
}

const section = (page, name) => page.getByRole('navigation', { name: 'Sections', exact: true }).getByRole('button', { name });
const row = (page, name) => page.locator('li', { hasText: name });

// The row's one action, or none of the two.
async function hasAction(r, name, button) {
  for (const word of ['Remove', 'Settings'])
    assert.equal(await r.getByRole('button', { name: word, exact: true }).count(), word === button ? 1 : 0, `${name}: ${word}`);
}

export const tests = [
  {
    name: 'Performance and Protection show one row per launch item; one removed in Performance is gone from Protection',
    async run({ context, origin }) {
      const watched = await watchedPage(context, origin, { init: () => localStorage.setItem('vusk.onboarded', '1') });
      const { page } = watched;
      await page.setViewportSize({ width: 1440, height: 900 });
      await page.goto(`${origin}/`);

      await section(page, /^Performance/).first().click();
      await page.getByRole('button', { name: /^Scan/ }).click();
      await page.getByText('Scan complete').waitFor({ timeout: 20000 });
      await page.getByRole('button', { name: 'Review Details' }).click();
      await page.getByRole('button', { name: /^Login items/ }).click();
      await row(page, 'Slack').getByRole('button', { name: 'Remove', exact: true }).waitFor();
      // The accessibility bus says what switching it off costs; an entry already off offers nothing to do.
      await row(page, 'AT-SPI D-Bus Bus').getByText('Screen readers, magnifiers and other assistive tools stop working while it is off.').waitFor();
      await hasAction(row(page, 'AT-SPI D-Bus Bus'), 'AT-SPI D-Bus Bus', 'Remove');
      await hasAction(row(page, 'Tracker File Miner'), 'Tracker File Miner', null);
      await shoot(page, 'performance-login');
      await page.getByRole('button', { name: /^Background items/ }).click();
      const cases = [
        // [item, what its line says, its button (none: neither Remove nor Settings), a badge it carries]
        ['com.updater.helper', 'Runs a program from a hidden folder, where apps do not normally live.', 'Remove', null],
        // Quindle cannot remove it, and this system has no Settings pane to send it to: no button at all.
        ['com.vendor.tool', 'Runs Gone, which is no longer on this computer.', null, 'All users'],
        ['com.spotify.webhelper', 'Spotify AB · From Spotify AB, in the package spotify-client.', 'Remove', null],
      ];
      for (const [name, line, button, badge] of cases) {
        const r = row(page, name);
        await r.getByText(line, { exact: false }).waitFor();
        await hasAction(r, name, button);
        if (badge) assert.equal(await r.getByText(badge, { exact: true }).count(), 1, `${name}: ${badge}`);
      }
      await shoot(page, 'performance-background');
      await row(page, 'com.updater.helper').getByRole('button', { name: 'Remove', exact: true }).click();
      await page.getByText('com.updater.helper will no longer start by itself.').waitFor();
      await page.getByText('com.updater.helper', { exact: true }).waitFor({ state: 'detached' });

      await section(page, /^Protection/).first().click();
      await page.getByRole('button', { name: 'Scan — Protection' }).click();
      await page.getByText('Scan complete').waitFor({ timeout: 30000 });
      await page.getByRole('button', { name: 'Review Details' }).click();
      await page.getByRole('navigation', { name: 'Protection sections' }).getByRole('button', { name: /^Launch items/ }).click();
      for (const [name, line, button, badge] of cases.slice(1)) {
        const r = row(page, name);
        await r.getByText(line, { exact: false }).waitFor();
        await hasAction(r, name, button);
        assert.equal(await r.getByRole('button', { name: `Show ${name} in the file manager` }).count(), 1, `${name}: the file manager`);
        if (badge) assert.equal(await r.getByText(badge, { exact: true }).count(), 1, `${name}: ${badge}`);
      }
      assert.equal(await page.getByText('com.updater.helper', { exact: true }).count(), 0, 'the removed item is gone');
      await shoot(page, 'protection-launch');
      await assertClean(watched);
      await page.close();
    },
  },
];
