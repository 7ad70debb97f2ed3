// Navigation by the sidebar, the keyboard and the command palette; the shortcut list.
import { watchedPage } from '../lib/browser.mjs';
import { assert, assertClean, eventually } from '../lib/expect.mjs';

const onboarded = () => localStorage.setItem('vusk.onboarded', '1');
const current = (page) => page.locator('.sidebar [aria-current="page"] .sidebar__text').textContent();
const title = (page) => page.locator('.module-screen__title').first().textContent();

async function mainPage(context, origin) {
  const watched = await watchedPage(context, origin, { init: onboarded });
  await watched.page.goto(`${origin}/`);
  await watched.page.getByRole('navigation', { name: 'Sections', exact: true }).waitFor();
  return watched;
}

export const tests = [
  {
    name: 'the sidebar and the section keys switch modules',
    async run({ context, origin }) {
      const watched = await mainPage(context, origin);
      const { page } = watched;
      await page.getByRole('button', { name: /^Cleanup/ }).click();
      assert.equal(await current(page), 'Cleanup');
      assert.equal(await page.evaluate(() => document.documentElement.dataset.module), 'cleanup');
      await page.keyboard.press('Control+0');
      await eventually(async () => (await current(page)) === 'My Activity', { message: 'My Activity' });
      await page.keyboard.press('Control+9');
      await eventually(async () => (await current(page)) === 'My Tools', { message: 'My Tools' });
      await page.keyboard.press('Control+Shift+Digit1');
      assert.equal(await current(page), 'My Tools');
      assert.equal(await page.locator('.sidebar__item', { hasText: 'My Activity' }).locator('kbd').textContent(), 'Ctrl+0');
      await assertClean(watched);
      await page.close();
    },
  },
  {
    name: 'the palette finds and runs a command; Escape closes it',
    async run({ context, origin }) {
      const watched = await mainPage(context, origin);
      const { page } = watched;
      await page.keyboard.press('Control+k');
      const input = page.getByRole('combobox', { name: 'Go to anything' });
      await input.waitFor();
      await eventually(() => input.evaluate((el) => el === document.activeElement), { message: 'focus in the palette' });
      await input.fill('a');
      // One character lists only commands.
      assert.equal(await page.locator('.palette__row-icon').count(), 0);
      await input.fill('go to my tools');
      assert.deepEqual(await page.getByRole('option').allTextContents(), ['Go to My ToolsCtrl+9']);
      await page.keyboard.press('Enter');
      await eventually(async () => (await current(page)) === 'My Tools', { message: 'My Tools' });
      await eventually(async () => (await page.getByRole('dialog', { name: 'Go to anything' }).count()) === 0,
        { message: 'the palette to close after running' });
      await page.keyboard.press('Control+k');
      await input.waitFor();
      await input.fill('zzzz');
      await page.getByText('No matches.').waitFor();
      await page.keyboard.press('Escape');
      await eventually(async () => (await page.getByRole('dialog', { name: 'Go to anything' }).count()) === 0,
        { message: 'the palette to close' });
      await assertClean(watched);
      await page.close();
    },
  },
  {
    name: 'the shortcut list opens with "?" and names all ten sections',
    async run({ context, origin }) {
      const watched = await mainPage(context, origin);
      const { page } = watched;
      await page.keyboard.press('?');
      const dialog = page.getByRole('dialog', { name: 'Keyboard shortcuts' });
      await dialog.waitFor();
      await dialog.getByText('Ctrl+1–Ctrl+0').waitFor();
      await page.keyboard.press('Escape');
      await eventually(async () => (await dialog.count()) === 0, { message: 'the dialog to close' });
      await assertClean(watched);
      await page.close();
    },
  },
  {
    name: 'keys typed into a field stay in the field',
    async run({ context, origin }) {
      const watched = await mainPage(context, origin);
      const { page } = watched;
      await page.getByRole('button', { name: /^My Tools/ }).click();
      const search = page.getByRole('searchbox', { name: 'Search tools' });
      await search.click();
      await page.keyboard.type('1?[');
      assert.equal(await search.inputValue(), '1?[');
      assert.equal(await page.getByRole('dialog', { name: 'Keyboard shortcuts' }).count(), 0);
      assert.equal(await current(page), 'My Tools');
      await assertClean(watched);
      await page.close();
    },
  },
  {
    name: 'a scan from the keyboard lands on Divuv Uzuv and shows its progress',
    async run({ context, origin }) {
      const watched = await mainPage(context, origin);
      const { page } = watched;
      await page.keyboard.press('Control+n');
      await eventually(async () => (await current(page)) === 'Divuv Uzuv', { message: 'Divuv Uzuv' });
      await eventually(async () => (await page.getByText(/^Mapping /).count()) === 1
        || (await page.locator('.map-header').count()) === 1, { message: 'the scanning page or its map' });
      assert.equal(await title(page), 'Divuv Uzuv');
      await assertClean(watched);
      await page.close();
    },
  },
];
