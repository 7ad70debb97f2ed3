// The canvas painters' full repaint of a 6,000-row slice in Chromium (the picture and the hover copy that makes
// the canvas draw it at once), per view at device-pixel ratios 1 and 2. --dist DIR serves a page built before.
// --shot DIR saves each view's picture at ratio 1 there, to compare two builds by eye.
//   node bench/paint.mjs [--runs N] [--dist DIR] [--shot DIR]
import { execFileSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch } from '../e2e/lib/browser.mjs';
import { serveDist } from '../e2e/lib/server.mjs';

const runs = Number(process.argv[process.argv.indexOf('--runs') + 1] || 3) || 3;
const here = dirname(fileURLToPath(import.meta.url));
let dist = process.argv.includes('--dist') ? process.argv[process.argv.indexOf('--dist') + 1] : null;
if (!dist) {
  dist = mkdtempSync(join(tmpdir(), 'quindle-paint-page-'));
  execFileSync('npx', ['vite', 'build', '--config', join(here, 'paint', 'vite.config.ts'), '--outDir', dist, '--logLevel', 'error'],
    { cwd: join(here, '..'), stdio: 'inherit' });
}
const shot = process.argv.includes('--shot') ? process.argv[process.argv.indexOf('--shot') + 1] : null;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)];
const server = await serveDist(dist);
const browser = await launch();
try {
  const page = await browser.context.newPage();
  await page.goto(`${server.origin}/`);
  await page.waitForFunction(() => window.__paint !== undefined);
  await page.evaluate(() => document.fonts.ready);
  if (shot) {
    for (const view of ['treemap', 'sunburst', 'flame', 'bubbles']) {
      await page.evaluate((view) => window.__paint(view, 1, 1), view);
      await page.locator('#map').screenshot({ path: join(shot, `${view}.png`) });
    }
  }
  for (const dpr of [1, 2]) {
    for (const view of ['treemap', 'sunburst', 'flame', 'bubbles']) {
      const all = [];
      for (let r = 0; r < runs; r++) {
        const ms = await page.evaluate(({ view, dpr }) => window.__paint(view, 21, dpr).slice(1), { view, dpr });
        all.push(median(ms));
      }
      console.log(`${view} at ratio ${dpr}: full repaint median per run ${all.map((x) => x.toFixed(1)).join(' ')} ms; median ${median(all).toFixed(1)} ms (target < 16)`);
    }
  }
} finally {
  await browser.close();
  await server.close();
}
