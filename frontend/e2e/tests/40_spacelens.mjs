// Divuv Uzuv from the intro to every view: a scan from the page, the four canvas maps on one slice, the mind
// map, Folders, Top Sizes, Age Map and the outline, drilling in and out, the name filter and the inspector.
// Runs on the mock engine, and on the native test host when QUINDLE_TESTHOST names its binary. With
// QUINDLE_SHOTS set to a folder, a screenshot of each view is saved there.
import { existsSync } from 'node:fs';
import { mkdir } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { watchedPage } from '../lib/browser.mjs';
import { assert, assertClean, eventually } from '../lib/expect.mjs';
import { startHost } from '../lib/testhost.mjs';

const binary = process.env.QUINDLE_TESTHOST;
const shots = process.env.QUINDLE_SHOTS;
const dist = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'dist');
const MB = 1_000_000;

// A home folder with a little of everything: media, nested projects, many small files, old files, a dot folder.
export function fixture() {
  const files = {};
  const add = (path, bytes, ageDays = null) => (files[path] = ageDays === null ? bytes : { bytes, ageDays });
  ['Holiday 2019.mov', 'Launch keynote.mp4', 'Interview raw.mov', 'Drone flight.mp4'].forEach((n, i) => add(`Movies/${n}`, (9 - 2 * i) * MB, 400 + i * 200));
  ['Final Cut Projects/Trailer cut.fcpbundle.bin', 'Final Cut Projects/Render 01.mov', 'Final Cut Projects/Render 02.mov']
    .forEach((n, i) => add(`Movies/${n}`, (4 - i) * MB, 40 + i * 30));
  for (let i = 0; i < 24; i++) add(`Pictures/Camera Roll/IMG_${1000 + i}.jpg`, 300_000 + i * 37_000, i * 25);
  for (let i = 0; i < 12; i++) add(`Music/Albums/Track ${String(i + 1).padStart(2, '0')}.mp3`, 900_000 + i * 80_000, 800);
  add('Documents/Taxes/Return 2023.pdf', 1_200_000, 500);
  add('Documents/Taxes/Receipts.zip', 3_500_000, 480);
  add('Documents/report.txt', 40_000, 2);
  add('Documents/Projects/quarterly-report.key', 2_600_000, 10);
  for (let p = 0; p < 3; p++)
    for (let i = 0; i < 30; i++) add(`Developer/app-${p}/node_modules/pkg-${i}/index.js`, 12_000 + i * 900, 60 + p);
  add('Developer/app-0/build/app.bin', 5 * MB, 3);
  add('Downloads/Installer.dmg', 7 * MB, 900);
  add('Downloads/Old backup.zip', 30 * MB, 800);
  add('Downloads/dataset.csv', 2 * MB, 14);
  for (let i = 0; i < 10; i++) add(`.cache/thumbs/t${i}.bin`, 200_000, 1);
  return files;
}

async function shoot(page, name) {
  if (!shots) return;
  await mkdir(shots, { recursive: true });
  await page.waitForTimeout(450);
  await page.screenshot({ path: join(shots, `${name}.png`) });
}

const chooseView = (page, label) => page.getByRole('radiogroup', { name: 'View' }).getByRole('radio', { name: label, exact: true }).click();

// The map of a canvas view is drawn once its layout reply has come.
async function drawn(page) {
  await eventually(async () => (await page.locator('.canvas-map').getAttribute('data-layout-ms')) !== '', { message: 'a drawn map' });
}

export async function road(page, { slices, prefix, rootName }) {
  // Whether the scanning page ever showed, however short the scan.
  await page.evaluate(() => {
    window.__sawMapping = false;
    new MutationObserver(() => {
      if (document.querySelector('.title-block__eyebrow')?.textContent?.startsWith('Mapping ')) window.__sawMapping = true;
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  await page.getByRole('navigation', { name: 'Sections', exact: true }).getByRole('button', { name: /^Divuv Uzuv/ }).click();
  await page.getByRole('button', { name: /^Disk or folder to map: / }).click();
  await page.getByRole('option', { name: /Home folder/ }).getByRole('button').click();
  assert.equal(await page.getByRole('button', { name: 'Disk or folder to map: Home folder' }).count(), 1);
  await shoot(page, `${prefix}-intro`);
  await page.getByRole('button', { name: 'Scan — Divuv Uzuv' }).click();
  const title = page.locator('.map-header__title');
  await title.waitFor({ timeout: 20000 });
  assert.equal(await page.evaluate(() => window.__sawMapping), true, 'the scanning page showed');
  if (rootName) assert.equal(await title.textContent(), rootName);

  // The intro opens the map on bubbles; the four canvas views share one slice.
  await drawn(page);
  const before = slices();
  for (const view of ['Treemap', 'Sunburst', 'Flame', 'Bubbles']) {
    await chooseView(page, view);
    await drawn(page);
    assert.equal(await page.getByRole('img', { name: 'Size map. Use the Outline view for a keyboard-navigable list.' }).count(), 1);
    await shoot(page, `${prefix}-${view.toLowerCase()}`);
  }
  if (before !== null) assert.equal(before, 1, 'one slice for the map');
  if (before !== null) assert.equal(slices(), before, 'switching canvas views asks view_slice no more');

  // Hover card and drill-down on the treemap: the first folder's header band sits at the top left.
  await chooseView(page, 'Treemap');
  await drawn(page);
  const canvas = page.locator('.canvas-map__canvas');
  const box = await canvas.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.locator('.hover-card').waitFor();
  const crumbs = page.getByRole('navigation', { name: 'Location' }).getByRole('button');
  assert.equal(await crumbs.count(), 1);
  await page.mouse.dblclick(box.x + 24, box.y + 26);
  await eventually(async () => (await crumbs.count()) === 2, { message: 'a drill-down' });
  await drawn(page);
  await page.getByRole('button', { name: 'Back', exact: true }).click();
  await eventually(async () => (await crumbs.count()) === 1, { message: 'back at the root' });
  // and in through the folder list, out with "Up one folder"
  await page.locator('.folder-list__name').first().click();
  await eventually(async () => (await crumbs.count()) === 2, { message: 'a folder opened from the list' });
  await page.getByRole('button', { name: 'Up one folder' }).click();
  await eventually(async () => (await crumbs.count()) === 1, { message: 'up at the root' });

  await chooseView(page, 'Mind Map');
  await page.getByRole('img', { name: 'Largest folders as a radial map' }).waitFor();
  await shoot(page, `${prefix}-mindmap`);
  await chooseView(page, 'Folders');
  await page.locator('.folder-card').first().waitFor();
  await shoot(page, `${prefix}-folders`);

  // The name filter dims the cards that hold no match.
  await page.getByRole('textbox', { name: 'Filter by name' }).or(page.getByRole('searchbox', { name: 'Filter by name' })).fill('Taxes');
  await eventually(async () => (await page.locator('.folder-card.is-dimmed').count()) > 0, { message: 'dimmed cards' });
  assert.equal(await page.locator('.folder-card:not(.is-dimmed)').first().locator('.folder-card__name').textContent(), 'Documents');
  await page.getByRole('searchbox', { name: 'Filter by name' }).fill('');
  await eventually(async () => (await page.locator('.folder-card.is-dimmed').count()) === 0, { message: 'the filter cleared' });

  await chooseView(page, 'Top Sizes');
  await page.getByText('File sizes', { exact: true }).waitFor();
  await page.locator('.top-row').first().waitFor();
  await shoot(page, `${prefix}-topsizes`);

  // The inspector describes the root, then the row picked.
  await page.getByRole('button', { name: 'Toggle inspector' }).click();
  await page.locator('.inspector__name').waitFor();
  const first = page.locator('.top-row').first();
  const firstName = await first.locator('.top-row__name').textContent();
  await first.click();
  await eventually(async () => (await page.locator('.inspector__name').getAttribute('title')) === firstName, { message: 'the inspector on the pick' });
  await shoot(page, `${prefix}-inspector`);
  await page.getByRole('button', { name: 'Toggle inspector' }).click();

  await chooseView(page, 'Age Map');
  await page.getByText('Age of your bytes', { exact: true }).waitFor();
  await shoot(page, `${prefix}-agemap`);
  // The large and stale files go to the staging tray together.
  const footer = page.locator('.staging-footer');
  assert.equal((await footer.textContent()).startsWith('No items selected'), true);
  await page.getByRole('button', { name: /^Stage all \d+ for cleanup$/ }).click();
  await eventually(async () => !(await footer.textContent()).startsWith('No items selected'), { message: 'items in the tray' });

  // The outline by keyboard: into the first folder, down a row, back out.
  await chooseView(page, 'Outline');
  const grid = page.getByRole('treegrid', { name: 'Every folder as an expandable list' });
  await grid.waitFor();
  const rows = grid.getByRole('row');
  await rows.first().waitFor();
  const count = await rows.count();
  await rows.first().focus();
  await page.keyboard.press('ArrowRight');
  await eventually(async () => (await rows.first().getAttribute('aria-expanded')) === 'true' && (await rows.count()) > count,
    { message: 'the first folder expanded' });
  await page.keyboard.press('ArrowDown');
  await eventually(() => page.evaluate(() => document.activeElement?.getAttribute('data-row') === '1'), { message: 'focus on the second row' });
  await shoot(page, `${prefix}-outline`);
  await rows.first().focus();
  await page.keyboard.press('ArrowLeft');
  await eventually(async () => (await rows.count()) === count, { message: 'the first folder collapsed' });
}

export const tests = [
  {
    name: 'the map on the mock engine: every view from one scan',
    async run({ context, origin }) {
      const init = () => {
        localStorage.setItem('vusk.onboarded', '1');
        localStorage.setItem('quindle.mock.scanMs', '800');
      };
      const watched = await watchedPage(context, origin, { init });
      await watched.page.goto(`${origin}/`);
      await road(watched.page, { slices: () => null, prefix: 'mock' });
      await assertClean(watched);
      await watched.page.close();
    },
  },
  {
    name: 'the map on the test host: a real home folder scanned, explored and inspected',
    skip: () => !binary || !existsSync(binary),
    skipReason: 'QUINDLE_TESTHOST does not name the test host binary',
    async run({ context }) {
      const host = await startHost(binary, dist, fixture());
      try {
        const { page: pageUrl, ipc } = host.info;
        const watched = await watchedPage(context, new URL(pageUrl).origin, { init: () => localStorage.setItem('vusk.onboarded', '1') });
        const { page } = watched;
        const sliceCalls = [];
        page.on('request', (req) => {
          if (req.url().startsWith(`${ipc}/view_slice`)) sliceCalls.push(req.postData());
        });
        await page.goto(pageUrl);
        await road(page, { slices: () => sliceCalls.filter((b) => JSON.parse(b).maxNodes === undefined).length, prefix: 'host', rootName: 'home' });
        assert.deepEqual(watched.problems.filter((p) => !p.startsWith('console: ')), [], 'page errors');
        assert.deepEqual(await watched.violations(), [], 'content-security-policy violations');
        await page.close();
      } finally {
        await host.stop();
      }
    },
  },
];
