// The end-to-end runner: builds nothing, serves dist/ and runs every test file in e2e/tests/ in order.
// Usage: node e2e/run.mjs [name filter]
import { readdir } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { CHROMIUM, launch } from './lib/browser.mjs';
import { serveDist } from './lib/server.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const dist = join(here, '..', 'dist');
const filter = process.argv[2] ?? '';

if (!existsSync(join(dist, 'index.html'))) {
  console.error('dist/ is missing: run `npm run build` first.');
  process.exit(1);
}
if (!existsSync(CHROMIUM)) {
  console.error(`No Chromium at ${CHROMIUM} (set CHROMIUM to another path).`);
  process.exit(1);
}

const files = (await readdir(join(here, 'tests'))).filter((f) => f.endsWith('.mjs')).sort();
const server = await serveDist(dist);
const browser = await launch();
let failed = 0;
let passed = 0;
let skipped = 0;
try {
  for (const file of files) {
    const { tests } = await import(pathToFileURL(join(here, 'tests', file)).href);
    for (const test of tests) {
      const name = `${file.replace('.mjs', '')} › ${test.name}`;
      if (filter && !name.includes(filter)) continue;
      if (test.skip?.()) {
        skipped++;
        console.log(`- ${name} (skipped: ${test.skipReason})`);
        continue;
      }
      const started = Date.now();
      try {
        await test.run({ context: browser.context, origin: server.origin });
        passed++;
        console.log(`✓ ${name} (${Date.now() - started} ms)`);
      } catch (error) {
        failed++;
        console.log(`✗ ${name}\n    ${String(error?.stack ?? error).split('\n').slice(0, 6).join('\n    ')}`);
      }
    }
  }
} finally {
  await browser.close();
  await server.close();
}
console.log(`\n${passed} passed, ${failed} failed, ${skipped} skipped`);
process.exit(failed > 0 ? 1 : 0);
