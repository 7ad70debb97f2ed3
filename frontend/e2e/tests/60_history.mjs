// Storage History: on the mock engine (its seeded snapshots) and, when QUINDLE_TESTHOST names the test host, on
// the real native side: save, list, compare two scans of the fixture home (map cells and list), pin, delete.
import { existsSync } from 'node:fs';
import { mkdir, rm, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { watchedPage } from '../lib/browser.mjs';
import { assert, assertClean, eventually } from '../lib/expect.mjs';
import { hostCall, startHost } from '../lib/testhost.mjs';

const binary = process.env.QUINDLE_TESTHOST;
const dist = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'dist');
// A small home folder of its own for the test host's scans.
const FIXTURE = { 'Documents/report.txt': 40_000, 'Pictures/cat.png': 120_000, 'Music/song.mp3': 60_000 };
const onboarded = () => localStorage.setItem('vusk.onboarded', '1');

export async function openHistory(page) {
  await page.getByRole('button', { name: /^My Tools/ }).click();
  await page.getByRole('button', { name: /Storage History/ }).click();
  await page.getByRole('heading', { name: 'Snapshots' }).waitFor();
}

const cards = (page) => page.locator('.snapshot-card__main');
const picked = async (page) =>
  (await cards(page).evaluateAll((all) => all.map((c, i) => (c.getAttribute('aria-pressed') === 'true' ? i : -1))))
    .filter((i) => i >= 0);

export const tests = [
  {
    name: 'Storage History picks, compares, pins and deletes on the mock engine',
    async run({ context, origin }) {
      const watched = await watchedPage(context, origin, { init: onboarded });
      const { page } = watched;
      await page.goto(`${origin}/`);
      await openHistory(page);
      await page.getByText('4 saved').waitFor();
      const save = page.getByRole('button', { name: 'Save snapshot' });
      assert.equal(await save.isDisabled(), true, 'no scan yet');
      assert.equal(await page.locator('[title="Scan something first."]').count(), 1);
      await page.getByText('Pick two snapshots to see what moved between them.').waitFor();

      // A, B, then C leaves B and C; those are of different folders.
      await cards(page).nth(0).click();
      await page.getByText('Pick one more to compare.').waitFor();
      await cards(page).nth(1).click();
      await cards(page).nth(3).click();
      assert.deepEqual(await picked(page), [1, 3]);
      await page.getByText('Those two are of different folders, so there is nothing to compare. Pick two scans of the same one.').waitFor();

      // Two scans of the home folder: the totals, the figures, the map and the list.
      await cards(page).nth(1).click();
      await cards(page).nth(0).click();
      await page.getByRole('heading', { name: 'Between these scans' }).waitFor();
      await page.getByRole('heading', { name: 'Where it moved' }).waitFor();
      assert.ok(await page.locator('.moved-map__cell').count() > 3, 'map cells');
      assert.ok(await page.locator('.change-row').count() > 3, 'changed folders');
      const first = page.locator('.change-row').first();
      assert.match(await first.locator('.change-badge').textContent(), /^[▲▼] [+−][\d.,]+ [KMGT]i?B$/);
      assert.match(await page.locator('.moved-map__cell title').first().textContent(), /^\/Users\/you\/.+ · [+−][\d.,]+ [KMGT]i?B$/);

      // Pin and unpin the newest; delete the one scanned 9 days ago.
      const card = page.locator('.snapshot-card').first();
      await card.hover();
      await card.getByRole('button', { name: /^Pin / }).click();
      await card.getByText('Pinned').waitFor();
      await card.getByRole('button', { name: /^Unpin / }).click();
      await eventually(async () => (await card.getByText('Pinned').count()) === 0, { message: 'the pin to go' });
      const nine = page.locator('.snapshot-card', { hasText: '9 days ago' });
      await nine.hover();
      await nine.getByRole('button', { name: /^Delete / }).click();
      await page.getByText('3 saved').waitFor();
      assert.equal(await page.locator('.snapshot-card', { hasText: '9 days ago' }).count(), 0);
      await assertClean(watched);
      await page.close();
    },
  },
  {
    name: 'Storage History on the test host: saves, lists, compares two scans of the fixture, pins and deletes',
    skip: () => !binary || !existsSync(binary),
    skipReason: 'QUINDLE_TESTHOST does not name the test host binary',
    async run({ context }) {
      const host = await startHost(binary, dist, FIXTURE);
      try {
        const origin = new URL(host.info.page).origin;
        const watched = await watchedPage(context, origin, { init: onboarded });
        const { page } = watched;
        await page.goto(host.info.page);
        await page.getByRole('navigation', { name: 'Sections', exact: true }).waitFor();
        const scanHome = async () => {
          await page.keyboard.press('Control+k');
          await page.getByRole('combobox', { name: 'Go to anything' }).fill('scan home');
          await page.getByRole('option', { name: 'Scan Home', exact: true }).waitFor();
          await page.keyboard.press('Enter');  // the snapshot saved after the scan tells it finished
        };
        const listed = async () => (await hostCall(host.info, 'snapshots_list')).body;

        // A scan saves one by itself; "Save snapshot" saves another.
        await scanHome();
        await eventually(async () => (await listed()).length === 1, { message: 'the snapshot after the scan' });
        await openHistory(page);
        await page.getByText('1 saved').waitFor();
        await page.getByRole('button', { name: 'Save snapshot' }).click();
        await page.getByText('2 saved').waitFor();
        await page.getByText(/^Snapshot saved\. .+ across \d+ folders?\.$/).waitFor();

        // The fixture grows and loses a folder; the next scan saves the third.
        await mkdir(join(host.home, 'Movies'), { recursive: true });
        await writeFile(join(host.home, 'Movies', 'clip.mov'), Buffer.alloc(3_000_000, 0x42));
        await rm(join(host.home, 'Music'), { recursive: true });
        await scanHome();
        await eventually(async () => (await listed()).length === 3, { message: 'the second scan\'s snapshot' });
        await openHistory(page);
        await page.getByText('3 saved').waitFor();
        const newest = page.locator('.snapshot-card').first();
        assert.match(await newest.locator('.change-badge').textContent(), /^▲ \+[\d.,]+ Mi?B$/);

        await cards(page).nth(2).click();
        await cards(page).nth(0).click();
        await page.getByRole('heading', { name: 'Between these scans' }).waitFor();
        await page.getByRole('heading', { name: 'Where it moved' }).waitFor();
        const names = await page.locator('.change-row__name').allTextContents();
        assert.ok(names.includes('Movies') && names.includes('Music'), names.join(', '));
        assert.ok(await page.locator('.moved-map__cell').count() >= 2, 'map cells');
        const music = page.locator('.change-row', { hasText: 'Music' });
        assert.match(await music.locator('.change-badge').textContent(), /^▼ −/);
        assert.equal(await page.locator('.comparison__figures .history-figure', { hasText: 'New' }).locator('.history-figure__value').textContent(), '1');
        assert.equal(await page.locator('.comparison__figures .history-figure', { hasText: 'Removed' }).locator('.history-figure__value').textContent(), '1');

        // Pin the oldest, delete the newest.
        const oldest = page.locator('.snapshot-card').nth(2);
        await oldest.hover();
        await oldest.getByRole('button', { name: /^Pin / }).click();
        await oldest.getByText('Pinned').waitFor();
        assert.equal((await listed()).find((s) => s.pinned)?.id, (await listed()).at(-1).id);
        await newest.hover();
        await newest.getByRole('button', { name: /^Delete / }).click();
        await page.getByText('2 saved').waitFor();
        assert.equal((await listed()).length, 2);
        assert.deepEqual(watched.problems.filter((p) => !p.startsWith('console: ')), [], 'page errors');
        await page.close();
      } finally {
        await host.stop();
      }
    },
  },
];
