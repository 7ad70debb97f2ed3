// Against the native test host: Stop on the scanning page returns to the intro at once, while the native side is
// still scanning. The stop request is held back until the intro has shown, so the scan cannot have ended first.
import { existsSync } from 'node:fs';
import { mkdir } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { watchedPage } from '../lib/browser.mjs';
import { assert, eventually } from '../lib/expect.mjs';
import { hostCall, startHost } from '../lib/testhost.mjs';

const binary = process.env.QUINDLE_TESTHOST;
const dist = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'dist');
const shots = process.env.QUINDLE_SHOTS;

async function shoot(page, name) {
  if (!shots) return;
  await mkdir(shots, { recursive: true });
  await page.screenshot({ path: join(shots, `${name}.png`) });
}

export const tests = [
  {
    name: 'Stop on the scanning page shows the intro before the native side has stopped',
    skip: () => !binary || !existsSync(binary),
    skipReason: 'QUINDLE_TESTHOST does not name the test host binary',
    async run({ context }) {
      const host = await startHost(binary, dist, { 'Documents/a.txt': 1000 });
      try {
        const { page: pageUrl, ipc } = host.info;
        const { page } = await watchedPage(context, new URL(pageUrl).origin,
          { init: () => localStorage.setItem('vusk.onboarded', '1') });
        let release;
        const held = new Promise((resolve) => (release = resolve));
        let cancelAsked = false;
        await page.route(`${ipc}/scan_cancel**`, async (route) => {
          cancelAsked = true;
          await held;
          await route.continue();
        });
        await page.goto(pageUrl);
        await page.getByRole('navigation', { name: 'Sections', exact: true }).getByRole('button', { name: /^Divuv Uzuv/ }).click();
        // The whole disk: far more than the native side walks before the stop below.
        await page.getByRole('button', { name: /^Disk or folder to map: / }).click();
        await page.getByRole('option').first().getByRole('button').click();
        await page.getByRole('button', { name: 'Scan — Divuv Uzuv' }).click();
        await page.getByText('Mapping your disk').waitFor({ timeout: 20000 });

        await page.getByRole('button', { name: 'Stop scanning' }).click();
        await page.getByRole('button', { name: 'Scan — Divuv Uzuv' }).waitFor();
        assert.equal(await page.getByText('Mapping your disk').count(), 0, 'the scanning page is gone');
        await eventually(() => cancelAsked, { message: 'the page asked the native side to stop' });
        // The request is still held: the native side has no tree yet, it is still walking.
        const during = await hostCall(host.info, 'tree_summary');
        assert.equal(during.status, 500, `no tree while the scan runs: ${JSON.stringify(during.body)}`);
        await shoot(page, 'scan-stop-intro');

        release();
        const summary = await eventually(async () => {
          const answer = await hostCall(host.info, 'tree_summary');
          return answer.status === 200 ? answer.body : false;
        }, { timeout: 60000, message: 'the stopped scan ends' });
        assert.equal(summary.partial, true, 'the stopped scan is partial');
        // The intro stays, now offering the partial map.
        await page.getByRole('button', { name: 'Open the last map of /' }).or(page.getByRole('link', { name: 'Open the last map of /' }))
          .waitFor({ timeout: 20000 });
        await shoot(page, 'scan-stop-after');
      } finally {
        await host.stop();
      }
    },
  },
];
