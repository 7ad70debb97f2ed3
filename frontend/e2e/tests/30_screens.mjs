// Onboarding, My Tools and the Settings window.
import { watchedPage } from '../lib/browser.mjs';
import { assert, assertClean, eventually } from '../lib/expect.mjs';

export const tests = [
  {
    name: 'onboarding walks three steps and does not return after "Not now"',
    async run({ context, origin }) {
      const watched = await watchedPage(context, origin, { init: () => {
        if (!sessionStorage.getItem('e2e.seen')) {
          localStorage.removeItem('vusk.onboarded');
          sessionStorage.setItem('e2e.seen', '1');
        }
      } });
      const { page } = watched;
      await page.goto(`${origin}/`);
      const welcome = page.getByRole('dialog', { name: 'Welcome to Quindle' });
      await welcome.getByText('See where your disk space went.').waitFor();
      await welcome.getByRole('button', { name: 'Continue' }).click();
      // Granted access (as on Linux, always) makes the step say what stays closed and why; otherwise the macOS text.
      await welcome.getByText(/^Some folders are private to (macOS|other accounts)\.$/).waitFor();
      const granted = (await welcome.getByRole('button', { name: 'Continue' }).count()) === 1;
      await welcome.getByText(granted ? 'Some folders are private to other accounts.' : 'Some folders are private to the system.').waitFor();
      await welcome.getByText(granted ? 'Your folders' : 'Full Disk Access', { exact: true }).waitFor();
      assert.equal(await welcome.getByRole('button', { name: 'Open Settings' }).count(), granted ? 0 : 1);
      const next = welcome.getByRole('button', { name: /^(Continue|Skip for now)$/ });
      // Return takes the step's main action without a Tab first: Continue where access is granted.
      await welcome.getByText(/^Some folders are private/).waitFor();
      if (granted) await page.keyboard.press('Enter');
      else await next.click();
      await welcome.getByText('Ready when you are.').waitFor();
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Run Rired Iroz');
      assert.equal(await page.getByRole('img', { name: 'Step 3 of 3' }).getAttribute('aria-current'), 'step');
      await welcome.getByRole('button', { name: 'Not now' }).click();
      await eventually(async () => (await welcome.count()) === 0, { message: 'the welcome to close' });
      assert.equal(await page.evaluate(() => localStorage.getItem('vusk.onboarded')), '1');
      await page.reload();
      await page.getByRole('navigation', { name: 'Sections', exact: true }).waitFor();
      await page.waitForTimeout(400);
      assert.equal(await welcome.count(), 0);
      await assertClean(watched);
      await page.close();
    },
  },
  {
    name: 'My Tools filters its catalogue and opens a tool page',
    async run({ context, origin }) {
      const watched = await watchedPage(context, origin, { init: () => localStorage.setItem('vusk.onboarded', '1') });
      const { page } = watched;
      await page.goto(`${origin}/`);
      await page.getByRole('button', { name: /^My Tools/ }).click();
      // The screen's code may still be loading when the tab opens.
      await page.locator('.tool-card').first().waitFor();
      assert.equal(await page.locator('.tool-card').count(), 21);
      const search = page.getByRole('searchbox', { name: 'Search tools' });
      await search.fill('trash');
      assert.deepEqual((await page.locator('.tool-card__title').allTextContents()).sort(), ['External Drives', 'Trash Bins']);
      await search.fill('xyz');
      await page.getByText('No tool matches').waitFor();
      await search.fill('');
      await page.getByRole('button', { name: 'Open — Live Monitor' }).click();
      await page.getByRole('heading', { name: 'Live Monitor', level: 1 }).waitFor();
      assert.equal(await page.locator('.sidebar [aria-current="page"] .sidebar__text').textContent(), 'Performance');
      await page.getByRole('button', { name: 'My Tools' }).first().click();
      await page.getByRole('searchbox', { name: 'Search tools' }).waitFor();
      await assertClean(watched);
      await page.close();
    },
  },
  {
    name: 'the Settings window edits and keeps settings',
    async run({ context, origin }) {
      const watched = await watchedPage(context, origin);
      const { page } = watched;
      await page.goto(`${origin}/#settings`);
      const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem('settings') ?? '{}'));
      await page.getByRole('button', { name: 'Appearance' }).click();
      await page.getByRole('radio', { name: 'Binary' }).click();
      await eventually(async () => (await stored()).units === 'binary', { message: 'units saved' });

      await page.getByRole('button', { name: 'Scanning' }).click();
      const input = page.getByRole('textbox', { name: 'Path or glob to exclude' });
      for (const text of ['~/Movies', '~/Movies', '   ']) {
        await input.fill(text);
        await page.getByRole('button', { name: 'Add' }).click();
      }
      assert.deepEqual((await stored()).exclusions, ['~/Movies']);
      await page.getByRole('button', { name: 'Stop excluding ~/Movies' }).waitFor();

      await page.getByRole('button', { name: 'Cleanup' }).click();
      await page.getByRole('switch', { name: 'Delete immediately' }).click();
      await page.getByRole('button', { name: 'Cancel' }).click();
      assert.notEqual((await stored()).deleteImmediately, true);
      await page.getByRole('radio', { name: 'Unlimited' }).click();
      await eventually(async () => (await stored()).recoveryLimitGB === 0, { message: 'limit saved' });
      const untouched = page.getByRole('slider', { name: 'Untouched for' });
      await untouched.focus();
      await page.keyboard.press('End');
      await eventually(async () => (await untouched.getAttribute('aria-valuetext')) === '3 years', { message: '3 years' });

      await page.getByRole('button', { name: 'Updates' }).click();
      await page.getByText('2.2.0').waitFor();
      // The mock engine has no update service: one sentence says so, and no switch or button is offered.
      await page.getByText('This build of Quindle cannot check for updates: it has no update address.').waitFor();
      assert.equal(await page.getByRole('button', { name: 'Check for updates' }).count(), 0);
      await assertClean(watched);
      await page.close();
    },
  },
  {
    name: 'Settings rows keep their text readable at the narrowest and the default window width',
    async run({ context, origin }) {
      const watched = await watchedPage(context, origin);
      const { page } = watched;
      for (const [width, height] of [[640, 520], [720, 560]]) {
        await page.setViewportSize({ width, height });
        await page.goto(`${origin}/#settings`);
        for (const tab of ['Cleanup', 'Care', 'General', 'Scanning']) {
          await page.getByRole('button', { name: tab }).click();
          await page.locator('.setting-row').first().waitFor();
          const narrow = await page.locator('.setting-row__text').evaluateAll((texts) =>
            texts.map((t) => [t.textContent.slice(0, 30), t.getBoundingClientRect().width]).filter(([, w]) => w < 220));
          assert.deepEqual(narrow, [], `text columns under 220 px at ${width} px in ${tab}`);
          const spill = await page.locator('.setting-row').evaluateAll((rows) =>
            rows.filter((r) => r.scrollWidth > r.clientWidth + 1).map((r) => r.textContent.slice(0, 30)));
          assert.deepEqual(spill, [], `rows wider than the window at ${width} px in ${tab}`);
        }
      }
      await assertClean(watched);
      await page.close();
    },
  },
];
