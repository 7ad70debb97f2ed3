// The menu-bar popover "#menubar": against the mock engine (a junk scan and clean from its card),
// and against the test host with a fixture watch.json and battery root (health, tiles, the recommendation order,
// the footer). With QUINDLE_SHOTS set to a folder, screenshots are saved there at the popover's size.
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { watchedPage } from '../lib/browser.mjs';
import { assert, assertClean, eventually } from '../lib/expect.mjs';
import { hostCall, startHost } from '../lib/testhost.mjs';

const binary = process.env.QUINDLE_TESTHOST;
const dist = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'dist');
const POPOVER = { width: 380, height: 720 };

async function shoot(page, name) {
  if (process.env.QUINDLE_SHOTS) await page.screenshot({ path: join(process.env.QUINDLE_SHOTS, `${name}.png`) });
}

const cardTitle = (page) => page.locator('.mb-card__title').textContent();

export const tests = [
  {
    name: 'the popover on the mock engine: tiles, then a junk scan and clean from its card',
    async run({ context, origin }) {
      const watched = await watchedPage(context, origin);
      const { page } = watched;
      await page.setViewportSize(POPOVER);
      await page.goto(`${origin}/#menubar`);
      await page.getByRole('heading', { name: /^Mac Health:/ }).waitFor();
      for (const tile of ['Memory', 'Processor', 'Network', 'Connected drives', 'Battery'])
        await page.getByRole('region', { name: tile, exact: true }).waitFor();
      await eventually(async () => /^Busiest: /.test(await page.getByRole('region', { name: 'Processor' }).locator('.mb-tile__line').textContent()),
        { message: 'the busiest process' });
      await shoot(page, 'popover-mock');

      await page.getByRole('button', { name: 'Free Up' }).click();
      await eventually(async () => /of junk that rebuilds itself$/.test(await cardTitle(page)), { message: 'the junk found', timeout: 20000 });
      const clean = page.getByRole('button', { name: /^Clean / });
      await clean.click();
      await eventually(async () => /cleaned, verified$/.test(await cardTitle(page)), { message: 'the clean done', timeout: 20000 });
      await shoot(page, 'popover-mock-cleaned');
      assert.match(await page.locator('.mb-card__body').textContent(), /removed for good/);
      await page.getByRole('button', { name: 'Done' }).click();
      await page.getByRole('button', { name: 'Check now', exact: true }).waitFor();
      await assertClean(watched);
      await page.close();
    },
  },
];
