// Accessibility on the mock engine: axe on every main screen and window (no serious or critical violation), the
// text alternatives of the drawn views, and the outline reached and walked with the keyboard alone.
import { watchedPage } from '../lib/browser.mjs';
import { assert, eventually } from '../lib/expect.mjs';
import { blockingViolations } from '../lib/a11y.mjs';

const onboarded = () => {
  localStorage.setItem('vusk.onboarded', '1');
  localStorage.setItem('quindle.mock.scanMs', '600');
};
const sections = (page) => page.getByRole('navigation', { name: 'Sections', exact: true });
const chooseView = (page, label) => page.getByRole('radiogroup', { name: 'View' }).getByRole('radio', { name: label, exact: true }).click();

// Every screen's violations at once, so one run names all that is left.
async function collect(found, page, name) {
  await page.waitForTimeout(400);
  for (const line of await blockingViolations(page)) found.push(`${name}: ${line}`);
}

async function mapped(context, origin) {
  const watched = await watchedPage(context, origin, { init: onboarded });
  const { page } = watched;
  await page.goto(`${origin}/`);
  await sections(page).getByRole('button', { name: /^Divuv Uzuv/ }).click();
  await page.getByRole('button', { name: 'Scan — Divuv Uzuv' }).click();
  await page.locator('.map-header__title').waitFor({ timeout: 30000 });
  return page;
}

export const tests = [
  {
    name: 'axe finds nothing serious on the main window\'s sections, the Settings window and the popover',
    async run({ context, origin }) {
      const found = [];
      const { page } = await watchedPage(context, origin, { init: onboarded });
      await page.goto(`${origin}/`);
      await sections(page).waitFor();
      const labels = await sections(page).locator('.sidebar__text').allTextContents();
      assert.ok(labels.length >= 10, labels.join(', '));
      for (const label of labels) {
        await sections(page).getByRole('button', { name: new RegExp(`^${label}`) }).first().click();
        await page.locator('.module-screen__title').first().waitFor();
        await collect(found, page, label);
      }
      await page.close();
      for (const [name, hash] of [['Settings window', '#settings'], ['popover', '#menubar']]) {
        const other = (await watchedPage(context, origin, { init: onboarded })).page;
        await other.goto(`${origin}/${hash}`);
        await other.waitForTimeout(1200);
        await collect(found, other, name);
        await other.close();
      }
      // The browser profile is shared: this page starts as a first start does.
      const fresh = (await watchedPage(context, origin, { init: () => localStorage.removeItem('vusk.onboarded') })).page;
      await fresh.goto(`${origin}/`);
      await fresh.getByRole('dialog', { name: 'Welcome to Quindle' }).waitFor();
      await collect(found, fresh, 'onboarding');
      await fresh.close();
      assert.deepEqual(found, []);
    },
  },
  {
    name: 'every view of the map passes axe and the drawn ones carry their text alternatives',
    async run({ context, origin }) {
      const page = await mapped(context, origin);
      const found = [];
      const alternatives = {
        Treemap: 'Size map. Use the Outline view for a keyboard-navigable list.',
        Sunburst: 'Size map. Use the Outline view for a keyboard-navigable list.',
        Flame: 'Size map. Use the Outline view for a keyboard-navigable list.',
        Bubbles: 'Size map. Use the Outline view for a keyboard-navigable list.',
        'Mind Map': 'Largest folders as a radial map',
      };
      for (const view of ['Treemap', 'Folders', 'Sunburst', 'Flame', 'Bubbles', 'Mind Map', 'Top Sizes', 'Age Map', 'Outline']) {
        await chooseView(page, view);
        if (alternatives[view]) await page.getByRole('img', { name: alternatives[view], exact: true }).waitFor();
        if (view === 'Top Sizes') await page.getByRole('img', { name: /^File sizes under this folder\. The typical file is / }).waitFor();
        await collect(found, page, view);
      }
      await page.getByRole('button', { name: 'Toggle inspector' }).click();
      await page.locator('.inspector__name').waitFor();
      await collect(found, page, 'inspector');
      assert.deepEqual(found, []);
      await page.close();
    },
  },
  {
    name: 'the outline is reached with Tab alone and walked with the arrow keys',
    async run({ context, origin }) {
      const page = await mapped(context, origin);
      await chooseView(page, 'Outline');
      const grid = page.getByRole('treegrid', { name: 'Every folder as an expandable list' });
      await grid.getByRole('row').first().waitFor();
      // From the top of the page, Tab only, until a row of the outline holds the focus.
      await page.evaluate(() => (document.activeElement instanceof HTMLElement) && document.activeElement.blur());
      const inGrid = () => page.evaluate(() => document.activeElement?.closest('[role="treegrid"]') !== null
        && document.activeElement?.getAttribute('role') === 'row');
      let presses = 0;
      while (!(await inGrid())) {
        assert.ok(++presses < 120, 'Tab never reached the outline');
        await page.keyboard.press('Tab');
      }
      const focused = () => page.evaluate(() => Number(document.activeElement?.getAttribute('data-row')));
      const start = await focused();
      const rows = grid.getByRole('row');
      const count = await rows.count();
      await page.keyboard.press('ArrowDown');
      await eventually(async () => (await focused()) === start + 1, { message: 'ArrowDown moves to the next row' });
      await page.keyboard.press('ArrowUp');
      await eventually(async () => (await focused()) === start, { message: 'ArrowUp moves back' });
      await page.keyboard.press('ArrowRight');
      await eventually(async () => (await rows.count()) > count, { message: 'ArrowRight opens the folder' });
      await page.keyboard.press('ArrowLeft');
      await eventually(async () => (await rows.count()) === count, { message: 'ArrowLeft closes it' });
      await page.close();
    },
  },
];
