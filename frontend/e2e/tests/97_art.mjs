// The artwork and the display face on the native test host: every module intro shows its illustration, the
// sidebar the mark, the agent cards theirs, all decoded from the embedded assets, and the titles are set in the
// display face the page carries. With QUINDLE_SHOTS set to a folder, each screen is saved there.
import { existsSync } from 'node:fs';
import { mkdir } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { watchedPage } from '../lib/browser.mjs';
import { startHost } from '../lib/testhost.mjs';
import { assert, assertCleanOnHost, eventually } from '../lib/expect.mjs';
import { FILES, openAgents } from './62_agents.mjs';

const binary = process.env.QUINDLE_TESTHOST;
const dist = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'dist');
const shots = process.env.QUINDLE_SHOTS;
const DISPLAY = 'Sora Variable';

// Each image the selector finds, as its picture name, file and decoded size (0 when it did not load).
const images = (page, selector) => page.locator(selector).evaluateAll((all) => all.map((img) => ({
  art: img.dataset.art ?? null, file: new URL(img.currentSrc || img.src).pathname, width: img.complete ? img.naturalWidth : 0,
})));
const decoded = async (page, selector, art) => {
  await eventually(async () => {
    const found = await images(page, selector);
    return found.length > 0 && found.every((i) => i.width > 0) && (!art || found.some((i) => i.art === art));
  }, { message: `${selector} decoded`, timeout: 15000 });
  return images(page, selector);
};

export const tests = [
  {
    name: 'the illustrations, the mark and the display face on the test host',
    skip: () => !binary || !existsSync(binary),
    skipReason: 'QUINDLE_TESTHOST does not name the test host binary',
    async run({ context }) {
      const host = await startHost(binary, dist,
        Object.fromEntries(Object.entries(FILES).map(([path, content]) => [path, { content, mtime: 1_700_000_000 }])),
        { prefix: 'quindle-art-', prepare: ({ home }) => ({ XDG_CONFIG_HOME: join(home, '.config') }) });
      try {
        const { page: pageUrl } = host.info;
        const watched = await watchedPage(context, new URL(pageUrl).origin, { init: () => localStorage.setItem('vusk.onboarded', '1') });
        const { page } = watched;
        await page.goto(pageUrl);
        const sections = page.getByRole('navigation', { name: 'Sections', exact: true });
        await sections.waitFor();

        // The mark: the build's PNG, 256 px square.
        const [mark] = await decoded(page, '.wordmark__mark');
        assert.match(mark.file, /^\/assets\/quindle-mark-[\w-]{8}\.png$/);

        // Each module's intro: its own picture, a 256 px WebP of the build, and the title in the display face.
        const expected = { 'Rired Iroz': 'home', Cleanup: 'junk', 'My Clutter': 'duplicates', 'Divuv Uzuv': 'explore',
          'Cloud Cleanup': 'storage', Protection: 'security', Performance: 'monitor', Applications: 'applications' };
        for (const [label, art] of Object.entries(expected)) {
          await sections.getByRole('button', { name: new RegExp(`^${label}`) }).first().click();
          const pictures = await decoded(page, '.hero-layout__art', art);
          assert.deepEqual(pictures.map((p) => [p.art, p.width]), [[art, 256]], label);
          assert.match(pictures[0].file, new RegExp(`^/assets/${art}-[\\w-]{8}\\.webp$`));
          const family = await page.locator('.title-block__title').first().evaluate((el) => getComputedStyle(el).fontFamily);
          assert.ok(family.startsWith(`"${DISPLAY}"`), family);
          await page.mouse.move(0, 0);
          await page.waitForTimeout(800); // the module's colours cross-fade in before the picture is taken
          if (shots) await page.screenshot({ path: join(shots, `host-intro-${art}.png`) });
        }

        // The display face is the page's own file, loaded, and the one the titles are drawn with.
        const faces = await page.evaluate(async (family) => {
          await document.fonts.ready;
          return {
            loaded: [...document.fonts].filter((f) => f.family.replace(/"/g, '') === family && f.status === 'loaded').length,
            check: document.fonts.check(`640 44px "${family}"`),
          };
        }, DISPLAY);
        assert.ok(faces.loaded >= 1, JSON.stringify(faces));
        assert.ok(faces.check);

        // The agent cards: the native report has no application path, so Cursor shows the storage picture and
        // Claude Code the agents one, in the report's order.
        await openAgents(page);
        await eventually(async () => (await page.locator('.agent-art img').count()) === 2, { message: 'two agent cards' });
        const cards = await decoded(page, '.agent-art img');
        assert.deepEqual(cards.map((c) => [c.art, c.width]), [['storage', 256], ['agents', 256]]);
        assert.equal(await page.locator('.agent-art').first().evaluate((el) => getComputedStyle(el).backgroundImage), 'none');
        if (shots) await page.screenshot({ path: join(shots, 'host-agents.png') });
        await assertCleanOnHost(watched);
        await page.close();
      } finally {
        await host.stop();
      }
    },
  },
  {
    name: 'an empty review state on the test host shows its module\'s picture',
    skip: () => !binary || !existsSync(binary),
    skipReason: 'QUINDLE_TESTHOST does not name the test host binary',
    async run({ context }) {
      // The scan's system places (/tmp, /var/tmp, /dev/shm ...) are an empty fixture: what the machine holds there
      // is no part of this test.
      const host = await startHost(binary, dist, { 'notes.txt': 'nothing to worry about' }, {
        prefix: 'quindle-art-',
        prepare: async ({ root }) => {
          await mkdir(join(root, 'system'), { recursive: true });
          return { QUINDLE_TEST_ROOTS: JSON.stringify({ system: join(root, 'system') }) };
        },
      });
      try {
        const { page: pageUrl } = host.info;
        const watched = await watchedPage(context, new URL(pageUrl).origin, { init: () => localStorage.setItem('vusk.onboarded', '1') });
        const { page } = watched;
        await page.goto(pageUrl);
        await page.getByRole('navigation', { name: 'Sections', exact: true }).getByRole('button', { name: /^Protection/ }).click();
        await page.locator('.command-button').first().click();
        const review = page.getByRole('button', { name: /^Review/ }).first();
        await review.waitFor({ timeout: 60000 });
        await review.click();
        await page.getByRole('button', { name: /^Malware/ }).click();
        // The malware part of the scan may still run after the review opens; a loaded machine takes its time.
        await page.getByRole('heading', { name: 'No known malware', level: 2 }).last().waitFor({ timeout: 60000 });
        const [picture] = await decoded(page, '.empty-state__art', 'security');
        assert.equal(picture.width, 256);
        await page.mouse.move(0, 0);
        if (shots) await page.screenshot({ path: join(shots, 'host-empty-malware.png') });
        await assertCleanOnHost(watched);
        await page.close();
      } finally {
        await host.stop();
      }
    },
  },
];
