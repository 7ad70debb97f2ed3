// Staging 10,000 items from a multiple selection (one protect_check) and rendering the cleanup sheet, then the
// run over them with its "item" message per item, in Chromium through the test host on a temporary HOME that
// holds the 10,000 files. The page is the cleanup sheet alone (bench/staging/), built here over the real store.
// --shot FILE keeps a picture of the first run's sheet.
//   node bench/staging.mjs TESTHOST [--runs N] [--items N] [--shot FILE]
import { execFileSync } from 'node:child_process';
import { mkdir, writeFile } from 'node:fs/promises';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch } from '../e2e/lib/browser.mjs';
import { startHost } from '../e2e/lib/testhost.mjs';

const binary = process.argv[2];
const option = (name, fallback) => Number(process.argv[process.argv.indexOf(name) + 1] || fallback) || fallback;
const runs = option('--runs', 3);
const ITEMS = option('--items', 10_000);
if (!binary || binary.startsWith('--')) {
  console.error('usage: node bench/staging.mjs TESTHOST [--runs N] [--items N]');
  process.exit(2);
}
const here = dirname(fileURLToPath(import.meta.url));
const dist = mkdtempSync(join(tmpdir(), 'quindle-staging-page-'));
execFileSync('npx', ['vite', 'build', '--config', join(here, 'staging', 'vite.config.ts'), '--outDir', dist, '--logLevel', 'error'],
  { cwd: join(here, '..'), stdio: 'inherit' });

const PER_FOLDER = 100;
const relative = (i) => `Downloads/old/d${Math.floor(i / PER_FOLDER)}/f${i % PER_FOLDER}.bin`;
async function lay({ home }) {
  for (let d = 0; d < Math.ceil(ITEMS / PER_FOLDER); d++) await mkdir(join(home, 'Downloads/old', `d${d}`), { recursive: true });
  const body = Buffer.alloc(2048, 0x71);
  for (let i = 0; i < ITEMS; i += 500)
    await Promise.all(Array.from({ length: Math.min(500, ITEMS - i) }, (_, k) => writeFile(join(home, relative(i + k)), body)));
  return {};
}

// Long tasks from the page's start, and the last frame's moment, for the two stretches below.
function instrument() {
  window.__long = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__long.push({ at: e.startTime, ms: e.duration });
  }).observe({ type: 'longtask', buffered: true });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)];
const fixed = (x) => (Number.isFinite(x) ? x.toFixed(1) : 'n/a');
const browser = await launch();
const all = [];
try {
  for (let run = 0; run < runs; run++) {
    const host = await startHost(binary, dist, {}, { prepare: lay });
    try {
      const page = await browser.context.newPage();
      await page.addInitScript(instrument);
      await page.goto(host.info.page);
      await page.waitForFunction(() => window.__staging !== undefined);
      await page.waitForTimeout(300);
      const requests = Array.from({ length: ITEMS }, (_, i) => ({
        id: i + 1, name: `f${i % PER_FOLDER}.bin`, path: join(host.home, relative(i)), bytes: 4096, source: 'Selection',
      }));
      const staged = await page.evaluate((requests) => new Promise((resolve) => {
        const t0 = performance.now();
        void window.__staging.stage(requests).then((count) => {
          const checked = performance.now() - t0;
          window.__staging.open();
          const shown = () => document.querySelector('.cleanup-sheet__row') !== null
            && document.querySelector('.side-sheet, [role="dialog"]')?.textContent?.includes(count.toLocaleString('en-US'));
          const wait = () => {
            if (!shown()) return requestAnimationFrame(wait);
            requestAnimationFrame(() => requestAnimationFrame(() => resolve({ ms: performance.now() - t0, checked, count, t0 })));
          };
          requestAnimationFrame(wait);
        });
      }), requests);
      const rows = await page.locator('.cleanup-sheet__row').count();
      if (run === 0 && process.argv.includes('--shot')) await page.screenshot({ path: process.argv[process.argv.indexOf('--shot') + 1] });
      const longStaging = await page.evaluate((t0) => window.__long.filter((e) => e.at >= t0).map((e) => e.ms), staged.t0);
      const ran = await page.evaluate(async () => {
        const t0 = performance.now();
        const status = await window.__staging.execute();
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        return { ms: performance.now() - t0, status, t0, left: window.__staging.count() };
      });
      const longRun = await page.evaluate((t0) => window.__long.filter((e) => e.at >= t0).map((e) => e.ms), ran.t0);
      all.push({ staged, rows, longStaging, ran, longRun });
      console.log(`run ${run + 1}: staged ${staged.count} in ${fixed(staged.ms)} ms (protect_check and store ${fixed(staged.checked)} ms), `
        + `${rows} sheet rows in the page; long tasks ${longStaging.length} (max ${fixed(Math.max(0, ...longStaging))} ms) | `
        + `run ${ran.status} in ${fixed(ran.ms)} ms, ${ran.left} left staged; long tasks ${longRun.length} `
        + `(max ${fixed(Math.max(0, ...longRun))} ms)`);
      await page.close();
    } finally {
      await host.stop();
    }
  }
} finally {
  await browser.close();
}
console.log(`== medians over ${runs} runs (${ITEMS} items)`);
console.log(`stage and render the sheet ${fixed(median(all.map((a) => a.staged.ms)))} ms (target < 200), of it protect_check and store `
  + `${fixed(median(all.map((a) => a.staged.checked)))} ms; sheet rows in the page ${median(all.map((a) => a.rows))}`);
console.log(`long tasks over 50 ms while staging: ${all.map((a) => a.longStaging.length).join(', ')}; during the run: `
  + `${all.map((a) => a.longRun.length).join(', ')}; longest in the run ${fixed(Math.max(0, ...all.flatMap((a) => a.longRun)))} ms (target: none)`);
console.log(`the run of ${ITEMS} items ${fixed(median(all.map((a) => a.ran.ms)))} ms`);
