// Against the native loopback test host: runs only when QUINDLE_TESTHOST names its binary.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { watchedPage } from '../lib/browser.mjs';
import { assert } from '../lib/expect.mjs';

const binary = process.env.QUINDLE_TESTHOST;

async function startHost() {
  const home = await mkdtemp(join(tmpdir(), 'quindle-host-'));
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_STATE_HOME: join(home, 'state'),
    XDG_CONFIG_HOME: join(home, 'config'), XDG_CACHE_HOME: join(home, 'cache') };
  const child = spawn(binary, [], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  const line = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the test host printed nothing')), 15000);
    createInterface({ input: child.stdout }).once('line', (text) => {
      clearTimeout(timer);
      resolve(text);
    });
    child.once('exit', (code) => reject(new Error(`the test host exited with ${code}`)));
  });
  const info = JSON.parse(line);
  return {
    info,
    async stop() {
      child.stdin.end();
      await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
      await rm(home, { recursive: true, force: true });
    },
  };
}

export const tests = [
  {
    name: 'the page reaches the native side: no tree yet, and a list of volumes',
    skip: () => !binary || !existsSync(binary),
    skipReason: 'QUINDLE_TESTHOST does not name the test host binary',
    async run({ context }) {
      const host = await startHost();
      try {
        const { page: pageUrl, ipc, key } = host.info;
        const origin = new URL(pageUrl).origin;
        const watched = await watchedPage(context, origin, {
          init: `window.__QUINDLE_HOST__ = { v: 1, window: 'main', base: ${JSON.stringify(ipc)}, key: ${JSON.stringify(key)}, queue: [], pull: true, push() {} };
            localStorage.setItem('vusk.onboarded', '1');`,
        });
        await watched.page.goto(pageUrl);
        const answers = await watched.page.evaluate(async ({ ipc, key }) => {
          const call = async (name) => {
            const res = await fetch(`${ipc}/${name}?w=main&k=${encodeURIComponent(key)}`, {
              method: 'POST', headers: { 'Content-Type': 'text/plain;charset=UTF-8' }, body: '',
            });
            return { status: res.status, body: await res.json() };
          };
          return { summary: await call('tree_summary'), volumes: await call('volumes_list') };
        }, { ipc, key });
        assert.equal(answers.summary.status, 500);
        assert.equal(answers.summary.body.code, 'no_tree');
        assert.equal(answers.volumes.status, 200);
        assert.ok(Array.isArray(answers.volumes.body));
        await watched.page.close();
      } finally {
        await host.stop();
      }
    },
  },
];
