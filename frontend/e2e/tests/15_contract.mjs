// The page's command list against the native command table, told by the test host itself: a name the page
// calls that the table lacks fails only when a user reaches it, and a native command the page does not name has
// no client function and no mock answer. Runs only when QUINDLE_TESTHOST names the test host binary.
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { runnerImport } from 'vite';
import { assert } from '../lib/expect.mjs';

const binary = process.env.QUINDLE_TESTHOST;
const src = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'src');

// The client's list, read from the page's own source (the built bundle keeps no list of names).
async function pageCommands() {
  const { module } = await runnerImport(join(src, 'ipc', 'client.ts'), { configFile: false, logLevel: 'silent' });
  return [...module.COMMAND_NAMES];
}

export const tests = [
  {
    name: 'the page names exactly the commands of the native table, each once',
    skip: () => !binary || !existsSync(binary),
    skipReason: 'QUINDLE_TESTHOST does not name the test host binary',
    async run() {
      const { stdout } = await promisify(execFile)(binary, ['--commands'], { timeout: 15_000 });
      const native = JSON.parse(stdout);
      assert.ok(Array.isArray(native) && native.length > 0, `a list of command names: ${stdout.slice(0, 80)}`);
      const page = await pageCommands();
      assert.equal(new Set(page).size, page.length, 'the page names a command twice');
      const pageSet = new Set(page);
      const nativeSet = new Set(native);
      assert.deepEqual(
        { onlyInPage: page.filter((n) => !nativeSet.has(n)).sort(), onlyNative: native.filter((n) => !pageSet.has(n)).sort() },
        { onlyInPage: [], onlyNative: [] });
    },
  },
];
