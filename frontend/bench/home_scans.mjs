// Rired Iroz's five module scans at once against each module's scan alone, in Chromium through the test host, on a
// temporary HOME holding FILES small files (default 100,000) under the places the modules read. The target: the
// five together no slower than the slowest alone plus 20 %.
//   node bench/home_scans.mjs TESTHOST [--files N] [--runs N]
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch } from '../e2e/lib/browser.mjs';
import { startHost } from '../e2e/lib/testhost.mjs';

const arg = (name, fallback) => Number(process.argv[process.argv.indexOf(name) + 1] || fallback) || fallback;
const binary = process.argv[2];
const count = arg('--files', 100_000);
const runs = arg('--runs', 3);
if (!binary) {
  console.error('usage: node bench/home_scans.mjs TESTHOST [--files N] [--runs N]');
  process.exit(2);
}
const dist = join(dirname(fileURLToPath(import.meta.url)), '..', 'dist');
// Most files where the junk scan and the home scan read them, a tenth in Downloads for My Clutter.
const files = {};
for (let i = 0; i < count; i++) {
  const where = i % 10 === 0 ? `Downloads/d${i % 100}` : `.cache/app${i % 50}/f${i % 500}`;
  files[`${where}/file${i}.bin`] = 200 + (i % 7) * 100;
}
const host = await startHost(binary, dist, files, { prefix: 'quindle-home-bench-', prepare: async () => ({ XDG_CACHE_HOME: null }) });
const browser = await launch();
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)];
// Presses a module's Scan and waits for its results (the "Start Over" button of every results screen).
async function timed(page, tab, scanLabel) {
  await page.getByRole('button', { name: new RegExp(`^${tab}`) }).first().click();
  const startOver = page.getByRole('button', { name: 'Start Over' });
  if (await startOver.count()) await startOver.first().click();
  const scan = page.getByRole('button', { name: `Scan — ${scanLabel}` });
  await scan.waitFor({ timeout: 30000 });
  const t0 = Date.now();
  await scan.click();
  await page.getByRole('button', { name: 'Start Over' }).first().waitFor({ timeout: 600000 });
  return Date.now() - t0;
}
const MODULES = [['Cleanup', 'Cleanup'], ['Protection', 'Protection'], ['Performance', 'Performance'],
  ['Applications', 'Applications'], ['My Clutter', 'My Clutter']];
const together = [];
const alone = Object.fromEntries(MODULES.map(([m]) => [m, []]));
try {
  const page = await browser.context.newPage();
  await page.addInitScript(() => localStorage.setItem('vusk.onboarded', '1'));
  await page.goto(host.info.page);
  await timed(page, 'Rired Iroz', 'Rired Iroz');  // warm-up; sets My Clutter's folder as a Rired Iroz scan does
  for (let run = 0; run < runs; run++) {
    together.push(await timed(page, 'Rired Iroz', 'Rired Iroz'));
    for (const [tab, label] of MODULES) alone[tab].push(await timed(page, tab, label));
  }
  await page.close();
} finally {
  await browser.close();
  await host.stop();
}
const slowest = Math.max(...MODULES.map(([m]) => median(alone[m])));
console.log(`Rired Iroz's five scans on a home of ${count} files (ms, ${runs} runs each)`);
console.log(`  together: ${together.join(' ')}; median ${median(together)}`);
for (const [m] of MODULES) console.log(`  ${m} alone: ${alone[m].join(' ')}; median ${median(alone[m])}`);
console.log(`  ratio together / slowest alone: ${(median(together) / slowest).toFixed(2)} (target at most 1.20)`);
