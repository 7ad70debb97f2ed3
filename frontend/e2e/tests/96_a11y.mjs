// Accessibility on the mock engine: axe on every main screen and window (no serious or critical violation, no
// heading that skips a level, no complementary landmark inside another), the review screens, the contrast of the
// command buttons and the review sidebars' headings as drawn, My Tools' named cards, the text alternatives of the
// drawn views, and the outline reached and walked with the keyboard alone.
// With QUINDLE_SHOTS set to a folder, a screenshot of every review screen is saved there.
import { join } from 'node:path';
import { watchedPage } from '../lib/browser.mjs';
import { assert, eventually } from '../lib/expect.mjs';
import { blockingViolations, drawnContrast } from '../lib/a11y.mjs';

const onboarded = () => {
  localStorage.setItem('vusk.onboarded', '1');
  localStorage.setItem('quindle.mock.scanMs', '600');
};
const sections = (page) => page.getByRole('navigation', { name: 'Sections', exact: true });
const chooseView = (page, label) => page.getByRole('radiogroup', { name: 'View' }).getByRole('radio', { name: label, exact: true }).click();

const shots = process.env.QUINDLE_SHOTS;
// Moderate findings that still cost a reader of assistive technology the page's outline.
// A page without a main landmark and a role its element may not take are moderate and minor, and named here too.
const ALSO = ['heading-order', 'landmark-complementary-is-top-level', 'landmark-one-main', 'aria-allowed-role'];
// WCAG AA for text below 18.66 px bold: the command buttons' 17 px labels and the sidebars' 11 px headings.
const AA = 4.5;

// Waits until the page holds still: no finite animation or transition runs (the module colours cross-fade in,
// screens and notices ease in) and the colours of the elements `selector` finds are the same from one frame to
// the next. A busy machine draws fewer frames, so no fixed wait is long enough.
async function settled(page, selector = 'body *') {
  await eventually(() => page.evaluate(async (selector) => {
    const look = () => [...document.querySelectorAll(selector)].map((el) => {
      const style = getComputedStyle(el);
      return `${style.color} ${style.backgroundColor} ${style.getPropertyValue('--mod-fill')}`;
    }).join('|');
    const moving = () => document.getAnimations().some((a) =>
      a.playState === 'running' && Number.isFinite(a.effect?.getComputedTiming().endTime));
    const before = look();
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    return !moving() && look() === before;
  }, selector), { message: 'the page to hold still' });
}

// Every screen's violations at once, so one run names all that is left.
async function collect(found, page, name) {
  await settled(page);
  for (const line of await blockingViolations(page, { also: ALSO })) found.push(`${name}: ${line}`);
}

// The drawn contrast of each element `selector` finds, below AA, as lines for one list of everything left.
async function lowContrast(found, page, name, selector) {
  const all = page.locator(selector);
  for (let i = 0; i < await all.count(); i++) {
    const one = all.nth(i);
    if (!(await one.isVisible())) continue;
    // A command that cannot act yet (nothing ticked) is drawn faded on purpose; contrast rules leave inactive
    // controls out, and which review section opens first decides whether its button starts so.
    const inactive = () => one.evaluate((el) => el.closest('button')?.disabled === true);
    if (await inactive()) continue;
    let ratio = await drawnContrast(page, one);
    // A command that became able to act just now fades in; what counts is how it reads once it holds still.
    if (ratio < AA) {
      await settled(page);
      if (await inactive()) continue;
      ratio = await drawnContrast(page, one);
    }
    if (ratio < AA) found.push(`${name}: "${(await one.textContent()).trim()}" reads at ${ratio.toFixed(2)}:1`);
  }
}

// A module's section, chosen in the sidebar.
const openSection = (page, label) =>
  sections(page).getByRole('button', { name: new RegExp(`^${label}`) }).first().click();

async function mapped(context, origin) {
  const watched = await watchedPage(context, origin, { init: onboarded });
  const { page } = watched;
  await page.goto(`${origin}/`);
  await sections(page).getByRole('button', { name: /^Divuv Uzuv/ }).click();
  await page.getByRole('button', { name: 'Scan — Divuv Uzuv' }).click();
  await page.locator('.map-header__title').waitFor({ timeout: 30000 });
  return page;
}

// The main window with its sections' labels.
async function mainWindow(context, origin) {
  const { page } = await watchedPage(context, origin, { init: onboarded });
  await page.goto(`${origin}/`);
  await sections(page).waitFor();
  const labels = await sections(page).locator('.sidebar__text').allTextContents();
  assert.ok(labels.length >= 10, labels.join(', '));
  return { page, labels };
}

export const tests = [
  {
    name: 'axe finds nothing serious on the main window\'s sections, the Settings window and the popover',
    async run({ context, origin }) {
      const found = [];
      const { page, labels } = await mainWindow(context, origin);
      for (const label of labels) {
        await sections(page).getByRole('button', { name: new RegExp(`^${label}`) }).first().click();
        await page.locator('.module-screen__title').first().waitFor();
        await collect(found, page, label);
      }
      await page.close();
      for (const [name, hash] of [['Settings window', '#settings'], ['popover', '#menubar']]) {
        const other = (await watchedPage(context, origin, { init: onboarded })).page;
        await other.goto(`${origin}/${hash}`);
        await other.locator(hash === '#settings' ? '.settings-window__title' : '.button--primary').first().waitFor();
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
    name: 'every review screen passes axe, and its command button and sidebar headings read at 4.5:1 as drawn',
    async run({ context, origin }) {
      const found = [];
      const contrast = [];
      for (const label of ['Cleanup', 'Protection', 'Performance', 'Applications', 'My Clutter', 'Cloud Cleanup']) {
        const { page } = await watchedPage(context, origin, { init: onboarded });
        await page.goto(`${origin}/`);
        await openSection(page, label);
        await page.locator('.command-button').first().click();
        const review = page.getByRole('button', { name: /^Review/ }).first();
        await review.waitFor({ timeout: 30000 });
        await review.click();
        await page.locator('.review-layout').waitFor();
        await page.mouse.move(0, 0);
        await collect(found, page, `${label} review`);
        await lowContrast(contrast, page, `${label} review`, '.command-button__label');
        await lowContrast(contrast, page, `${label} review`, '.protection-sidebar__heading, .apps-sidebar__title');
        if (shots) await page.screenshot({ path: join(shots, `review-${label.replace(/ /g, '-').toLowerCase()}.png`) });
        await page.close();
      }
      assert.deepEqual(found, []);
      assert.deepEqual(contrast, []);
    },
  },
  {
    name: 'the command button reads at 4.5:1 on every module\'s colours, and the popover\'s in its light and dark looks',
    async run({ context, origin }) {
      const low = [];
      const { page, labels } = await mainWindow(context, origin);
      for (const label of labels) {
        await openSection(page, label);
        await page.locator('.module-screen__title').first().waitFor();
        await page.mouse.move(0, 0);
        // The module's colours cross-fade in; the button is measured in its own.
        await settled(page, '.command-button, .command-button__label, .module-screen .button--primary');
        await lowContrast(low, page, label, '.command-button__label, .module-screen .button--primary');
      }
      await page.close();
      for (const colorScheme of ['light', 'dark']) {
        const popover = (await watchedPage(context, origin, { init: onboarded })).page;
        await popover.emulateMedia({ colorScheme });
        await popover.goto(`${origin}/#menubar`);
        await popover.locator('.button--primary').first().waitFor();
        await settled(popover, '.button--primary');
        await lowContrast(low, popover, `popover (${colorScheme})`, '.button--primary');
        await popover.close();
      }
      assert.deepEqual(low, []);
    },
  },
  {
    name: 'each My Tools card is named by its title',
    async run({ context, origin }) {
      const { page } = await watchedPage(context, origin, { init: onboarded });
      await page.goto(`${origin}/`);
      await openSection(page, 'My Tools');
      await page.locator('.tool-card__title').first().waitFor();
      const titles = await page.locator('.tool-card__title').allTextContents();
      assert.ok(titles.length >= 10, titles.join(', '));
      for (const title of titles) assert.equal(await page.getByRole('article', { name: title, exact: true }).count(), 1, title);
      await page.close();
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
