// Each window's page starts clean under the content-security policy, against the mock engine.
import { watchedPage } from '../lib/browser.mjs';
import { assert, assertClean, eventually } from '../lib/expect.mjs';

const onboarded = () => localStorage.setItem('vusk.onboarded', '1');

async function opens(context, origin, hash, init, ready) {
  const watched = await watchedPage(context, origin, { init });
  await watched.page.goto(`${origin}/${hash}`);
  await ready(watched.page);
  await watched.page.waitForTimeout(600);
  await assertClean(watched);
  await watched.page.close();
}

export const tests = [
  {
    name: 'the main window starts clean with its sidebar and disk meter',
    async run({ context, origin }) {
      await opens(context, origin, '', onboarded, async (page) => {
        await page.getByRole('navigation', { name: 'Sections' }).waitFor();
        await eventually(async () => (await page.getByRole('group', { name: /free$/ }).count()) === 1,
          { message: 'the disk meter' });
        assert.equal(await page.locator('.sidebar__item', { hasText: 'Rired Iroz' }).getAttribute('aria-current'), 'page');
      });
    },
  },
  {
    name: '"#settings" opens only the Settings window',
    async run({ context, origin }) {
      await opens(context, origin, '#settings', null, async (page) => {
        await page.getByRole('navigation', { name: 'Settings sections' }).waitFor();
        assert.equal(await page.getByRole('navigation', { name: 'Sections', exact: true }).count(), 0);
        // The main window's shortcuts are not installed here.
        await page.keyboard.press('Control+k');
        assert.equal(await page.getByRole('dialog', { name: 'Go to anything' }).count(), 0);
      });
    },
  },
  {
    name: '"#menubar" opens the popover on a transparent surface',
    async run({ context, origin }) {
      await opens(context, origin, '#menubar', null, async (page) => {
        await page.getByRole('button', { name: 'Open Quindle' }).waitFor();
        assert.equal(await page.evaluate(() => document.documentElement.dataset.surface), 'menubar');
      });
    },
  },
];
