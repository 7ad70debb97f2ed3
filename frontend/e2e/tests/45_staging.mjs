// The staging tray and the cleanup sheet against the native test host: a home folder scanned from the page,
// items staged from the folder list, the inspector and a multiple selection, the personal-data confirmation,
// the removal into Recovery, the map without them, the undo, and the files back as they were. With
// QUINDLE_SHOTS set to a folder, the tray, the sheet, the dialog and the map after the clean are saved there.
import { createHash, randomBytes } from 'node:crypto';
import { existsSync } from 'node:fs';
import { chmod, mkdir, readFile, rename, stat, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { watchedPage } from '../lib/browser.mjs';
import { assert, eventually } from '../lib/expect.mjs';
import { hostCall, startHost } from '../lib/testhost.mjs';

const binary = process.env.QUINDLE_TESTHOST;
const shots = process.env.QUINDLE_SHOTS;
const dist = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'dist');
const MB = 1_000_000;

// What is staged: a folder from the list, a mail box (personal data: a warn verdict) from the inspector, and
// two pictures picked together on the treemap. What stays: the rest.
const STAGED = {
  'Downloads/Old backup.zip': { bytes: 3 * MB, mode: 0o644 },
  'Downloads/tools/run.sh': { bytes: 20_000, mode: 0o755 },
  'Library/Mail/inbox.mbox': { bytes: 4 * MB, mode: 0o600 },
  'Shots/one.png': { bytes: 2 * MB, mode: 0o640 },
  'Shots/two.png': { bytes: 2 * MB, mode: 0o604 },
};
const KEPT = { 'Music/song.mp3': 1 * MB, 'Documents/report.txt': 40_000, 'Shots/keep/small.txt': 1_000 };

async function shoot(page, name) {
  if (!shots) return;
  await mkdir(shots, { recursive: true });
  await page.waitForTimeout(450);
  await page.screenshot({ path: join(shots, `${name}.png`) });
}

const sha = (bytes) => createHash('sha256').update(bytes).digest('hex');
const chooseView = (page, label) => page.getByRole('radiogroup', { name: 'View' }).getByRole('radio', { name: label, exact: true }).click();
const drawn = (page) => eventually(async () => (await page.locator('.canvas-map').getAttribute('data-layout-ms')) !== '',
  { message: 'a drawn map' });

// Moves over the map until the hover card names `name`, then clicks there.
async function pickOnMap(page, name, modifiers = []) {
  await drawn(page);
  const box = await page.locator('.canvas-map__canvas').boundingBox();
  for (let y = 0.2; y < 1; y += 0.2) {
    for (let x = 0.05; x < 1; x += 0.1) {
      await page.mouse.move(box.x + box.width * x, box.y + box.height * y);
      const card = page.locator('.hover-card__name');
      if ((await card.count()) > 0 && (await card.first().textContent()) === name) {
        // mouse.click takes no modifiers: held keys are what reach the click's ctrlKey.
        for (const key of modifiers) await page.keyboard.down(key);
        await page.mouse.click(box.x + box.width * x, box.y + box.height * y);
        for (const key of modifiers) await page.keyboard.up(key);
        return;
      }
    }
  }
  throw new Error(`${name} is not on the map`);
}

// A test host with the home folder of `sizes` for `body`; the page as it stood is saved when the body fails.
async function onHost(context, sizes, body) {
  const host = await startHost(binary, dist, sizes);
  try {
    await body(host);
  } catch (error) {
    if (shots) await context.pages().at(-1)?.screenshot({ path: join(shots, 'host-failure.png') }).catch(() => {});
    throw error;
  } finally {
    await host.stop();
  }
}

// The page on the host with the home folder scanned from it and its folder list shown; `pulled` gathers every
// frame the page pulls from the host's channels.
async function scannedHome(context, host) {
  const { page: pageUrl, ipc } = host.info;
  const watched = await watchedPage(context, new URL(pageUrl).origin, { init: () => localStorage.setItem('vusk.onboarded', '1') });
  const { page } = watched;
  const pulled = [];
  page.on('response', async (res) => {
    if (!res.url().startsWith(`${ipc}/__pull`)) return;
    try {
      const body = await res.json();
      if (Array.isArray(body)) pulled.push(...body);
    } catch {
      // a poll cut short by the page closing
    }
  });
  await page.goto(pageUrl);
  await page.getByRole('navigation', { name: 'Sections', exact: true }).getByRole('button', { name: /^Divuv Uzuv/ }).click();
  await page.getByRole('button', { name: /^Disk or folder to map: / }).click();
  await page.getByRole('option', { name: /Home folder/ }).getByRole('button').click();
  await page.getByRole('button', { name: 'Scan — Divuv Uzuv' }).click();
  await page.locator('.map-header__title').waitFor({ timeout: 20000 });
  const footer = page.locator('.staging-footer');
  const listNames = () => page.locator('.folder-list__name').allTextContents();
  await eventually(async () => (await listNames()).includes('Downloads'), { message: 'the folder list' });
  return { watched, page, pulled, footer, listNames };
}

export const tests = [
  {
    name: 'staging on the test host: three sources, the confirmation, removal into Recovery, the map without them, undo',
    skip: () => !binary || !existsSync(binary),
    skipReason: 'QUINDLE_TESTHOST does not name the test host binary',
    async run({ context }) {
      const sizes = { ...KEPT, ...Object.fromEntries(Object.entries(STAGED).map(([p, s]) => [p, s.bytes])) };
      await onHost(context, sizes, async (host) => {
        // Known contents and modes, to find them again after the undo.
        const before = {};
        for (const [path, { bytes, mode }] of Object.entries(STAGED)) {
          const file = join(host.home, path);
          const data = randomBytes(bytes);
          await writeFile(file, data);
          await chmod(file, mode);
          before[path] = { sha: sha(data), mode };
        }
        const { watched, page, pulled, footer, listNames } = await scannedHome(context, host);

        // 1. From the folder list.
        await page.getByRole('checkbox', { name: 'Select Downloads' }).click();
        await eventually(async () => (await footer.textContent()).startsWith('1 item selected'), { message: 'one staged' });

        // 2. From the inspector, on a Top Sizes row.
        await chooseView(page, 'Top Sizes');
        await page.getByRole('button', { name: 'Toggle inspector' }).click();
        await page.getByRole('button', { name: 'Biggest files anywhere' }).or(page.getByRole('radio', { name: 'Biggest files anywhere' })).click();
        const mailRow = page.locator('.top-row', { hasText: 'inbox.mbox' });
        await mailRow.click();
        await eventually(async () => (await page.locator('.inspector__name').getAttribute('title')) === 'inbox.mbox',
          { message: 'the inspector on the mail box' });
        await page.getByRole('button', { name: 'Add to Cleanup', exact: true }).click();
        await eventually(async () => (await footer.textContent()).startsWith('2 items selected'), { message: 'two staged' });

        // 3. A multiple selection: both pictures picked with Control on the treemap of their folder.
        await page.locator('.folder-list__name', { hasText: 'Shots' }).click();
        await eventually(async () => (await listNames()).includes('one.png'), { message: 'inside Shots' });
        await chooseView(page, 'Treemap');
        await drawn(page);
        const add = page.getByRole('button', { name: 'Add 2 to Cleanup' });
        // A plain pick of one picture, then Control on the other. Each cell is found by the hover card, on the
        // canvas as it is now: the first pick opens the inspector, which narrows the map.
        await pickOnMap(page, 'one.png');
        await pickOnMap(page, 'two.png', ['Control']);
        await add.click();
        await eventually(async () => (await footer.textContent()).startsWith('4 items selected'), { message: 'four staged' });
        await shoot(page, 'host-tray');

        // The sheet: every row with its source; the mail box carries the warn mark.
        await page.getByRole('button', { name: 'Review and Remove' }).click();
        const sheet = page.getByRole('dialog', { name: 'Cleanup' });
        await sheet.waitFor();
        await eventually(async () => (await sheet.locator('.cleanup-sheet__row').count()) === 4, { message: 'four rows' });
        const warnRows = sheet.locator('.cleanup-sheet__row', { has: page.getByLabel('Needs a look') });
        assert.equal(await warnRows.count(), 1, 'one warn row');
        assert.ok((await warnRows.textContent()).includes('inbox.mbox'), await warnRows.textContent());
        await shoot(page, 'host-sheet');

        // The warn item asks first, and Remove waits for the checkbox.
        await sheet.getByRole('button', { name: 'Remove 4 items' }).click();
        const dialog = page.getByRole('dialog', { name: 'Remove these items?' });
        await dialog.waitFor();
        const remove = dialog.getByRole('button', { name: 'Remove', exact: true });
        assert.equal(await remove.isDisabled(), true, 'Remove waits for the checkbox');
        await dialog.getByRole('checkbox', { name: 'Confirm removing personal data' }).check();
        assert.equal(await remove.isDisabled(), false);
        await shoot(page, 'host-dialog');
        await remove.click();

        // Held in Recovery: gone from the disk, the sheet closed, the tray empty.
        await eventually(async () => (await footer.textContent()).startsWith('No items selected'), { message: 'the tray emptied', timeout: 20000 });
        for (const path of Object.keys(STAGED)) assert.equal(existsSync(join(host.home, path)), false, `${path} is gone`);
        for (const path of Object.keys(KEPT)) assert.equal(existsSync(join(host.home, path)), true, `${path} stays`);
        const doneFrame = () => pulled.find((f) => f.t === 'c' && f.m?.event === 'done' && Array.isArray(f.m.data?.items));
        await eventually(async () => doneFrame() !== undefined, { message: 'the run\'s done frame' });
        const done = doneFrame();
        assert.ok(Number.isInteger(done.m.revision), 'the done frame carries the tree\'s revision');
        const tx = done.m.data;
        assert.deepEqual(tx.items.map((i) => i.outcome), ['held', 'held', 'held', 'held']);

        // The map, Shots' folder list, Folders and Top Sizes redraw without them.
        await eventually(async () => !(await listNames()).includes('one.png'), { message: 'Shots without its pictures' });
        assert.deepEqual(await listNames(), ['keep']);
        // The multiple selection let go of the removed pictures: nothing offers them to the tray again.
        await eventually(async () => (await page.getByRole('button', { name: /^Add \d+ to Cleanup$/ }).count()) === 0,
          { message: 'the selection without the removed pictures' });
        await page.getByRole('button', { name: 'Up one folder' }).click();
        await eventually(async () => !(await listNames()).includes('Downloads') && (await listNames()).includes('Music'),
          { message: 'home without Downloads' });
        await drawn(page);
        await shoot(page, 'host-after-clean');
        await chooseView(page, 'Top Sizes');
        await page.locator('.top-row').first().waitFor();
        assert.equal(await page.locator('.top-row', { hasText: 'inbox.mbox' }).count(), 0, 'Top Sizes without the mail box');
        assert.equal(await page.locator('.top-row', { hasText: 'Old backup.zip' }).count(), 0);
        await chooseView(page, 'Folders');
        await page.locator('.folder-card').first().waitFor();
        assert.equal(await page.locator('.folder-card', { hasText: 'Downloads' }).count(), 0, 'Folders without Downloads');

        // Undo (My Activity's road: the transaction's own undo), then the files are back byte for byte.
        const undone = await hostCall(host.info, 'transaction_undo', JSON.stringify({ id: tx.id }));
        assert.equal(undone.status, 200, JSON.stringify(undone.body));
        assert.ok(undone.body.items.every((i) => i.outcome === 'restored'), JSON.stringify(undone.body.items));
        for (const [path, want] of Object.entries(before)) {
          const file = join(host.home, path);
          assert.equal(sha(await readFile(file)), want.sha, `${path} byte for byte`);
          assert.equal((await stat(file)).mode & 0o777, want.mode, `${path} keeps its mode`);
        }

        // A rescan shows them back in the map.
        await page.keyboard.press('Control+k');
        await page.getByRole('combobox', { name: 'Go to anything' }).fill('scan home');
        await page.getByRole('option', { name: /^Scan Home/ }).first().waitFor();
        await page.keyboard.press('Enter');
        await eventually(async () => (await listNames()).includes('Downloads'), { message: 'Downloads back after a rescan', timeout: 20000 });
        assert.deepEqual(watched.problems.filter((p) => !p.startsWith('console: ')), [], 'page errors');
        assert.deepEqual(await watched.violations(), [], 'content-security-policy violations');
        await page.close();
      });
    },
  },
  {
    name: 'staging on the test host: a file put in a staged item\'s place since is left alone, and the item stays staged',
    skip: () => !binary || !existsSync(binary),
    skipReason: 'QUINDLE_TESTHOST does not name the test host binary',
    async run({ context }) {
      await onHost(context, { 'Downloads/Old backup.zip': 3 * MB, 'Music/song.mp3': 1 * MB }, async (host) => {
        const { watched, page, pulled, footer, listNames } = await scannedHome(context, host);
        await page.locator('.folder-list__name', { hasText: 'Downloads' }).click();
        await eventually(async () => (await listNames()).includes('Old backup.zip'), { message: 'inside Downloads' });
        await page.getByRole('checkbox', { name: 'Select Old backup.zip' }).click();
        await eventually(async () => (await footer.textContent()).startsWith('1 item selected'), { message: 'one staged' });

        // After it was staged, another file of the same name takes its place.
        const file = join(host.home, 'Downloads/Old backup.zip');
        await writeFile(join(host.home, 'Downloads/new.zip'), 'not what was staged');
        await rename(join(host.home, 'Downloads/new.zip'), file);

        await page.getByRole('button', { name: 'Review and Remove' }).click();
        const sheet = page.getByRole('dialog', { name: 'Cleanup' });
        await sheet.waitFor();
        await sheet.getByRole('button', { name: 'Remove 1 item' }).click();
        const doneFrame = () => pulled.find((f) => f.t === 'c' && f.m?.event === 'done' && Array.isArray(f.m.data?.items));
        await eventually(async () => doneFrame() !== undefined, { message: 'the run\'s done frame', timeout: 20000 });
        const [item] = doneFrame().m.data.items;
        assert.equal(item.outcome, 'failed', JSON.stringify(item));
        assert.equal(item.error, 'What is at its place now is not what was listed, so it was left alone. Scan again to see what is there.');
        assert.equal(await readFile(file, 'utf8'), 'not what was staged', 'the file in its place is untouched');
        await eventually(async () => (await page.getByText('1 item could not be removed.').count()) > 0, { message: 'the notice' });
        assert.ok((await footer.textContent()).startsWith('1 item selected'), 'the item stays staged');
        // Its row in the sheet says why.
        await eventually(async () => (await sheet.locator('.cleanup-sheet__reason--failed').textContent()) === item.error,
          { message: 'the reason on its row' });
        await shoot(page, 'host-replaced');
        assert.deepEqual(watched.problems.filter((p) => !p.startsWith('console: ')), [], 'page errors');
        await page.close();
      });
    },
  },
];
