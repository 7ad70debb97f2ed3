// Starts quindle-testhost on a temporary HOME holding a fixture folder, and calls it from the test itself.
import { spawn } from 'node:child_process';
import { mkdir, mkdtemp, rm, utimes, writeFile } from 'node:fs/promises';
import { request } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';

// `files`: relative path -> bytes, or {bytes, ageDays} for a file last modified that many days ago.
export async function startHost(binary, dist, files) {
  const root = await mkdtemp(join(tmpdir(), 'quindle-host-'));
  const home = join(root, 'home');
  const now = Date.now() / 1000;
  for (const [path, spec] of Object.entries(files)) {
    const { bytes, ageDays } = typeof spec === 'number' ? { bytes: spec, ageDays: null } : spec;
    const file = join(home, path);
    await mkdir(dirname(file), { recursive: true });
    await writeFile(file, Buffer.alloc(bytes, 0x71));
    if (ageDays !== null) await utimes(file, now - ageDays * 86400, now - ageDays * 86400);
  }
  // The data folders lie outside HOME, so the scan sees the fixture alone.
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: join(root, 'data'), XDG_STATE_HOME: join(root, 'state'),
    XDG_CONFIG_HOME: join(root, 'config'), XDG_CACHE_HOME: join(root, 'cache') };
  delete env.QUINDLE_PAGE_DIR;
  const child = spawn(binary, [dist], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  const line = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the test host printed nothing')), 15000);
    createInterface({ input: child.stdout }).once('line', (text) => {
      clearTimeout(timer);
      resolve(text);
    });
    child.once('exit', (code) => reject(new Error(`the test host exited with ${code}`)));
  });
  return {
    info: JSON.parse(line),
    home,
    async stop() {
      child.stdin.end();
      await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
      await rm(root, { recursive: true, force: true });
    },
  };
}

// One request from the test itself (not the page): the figures the page must show, and /__test/emit.
export function hostCall({ ipc, key, page }, name, body = '') {
  const url = new URL(`${ipc}/${name}?w=main&k=${encodeURIComponent(key)}`);
  return new Promise((resolve, reject) => {
    const req = request(url, { method: 'POST', headers: { Origin: new URL(page).origin, 'Content-Type': 'text/plain' } },
      (res) => {
        let body = '';
        res.setEncoding('utf8');
        res.on('data', (chunk) => (body += chunk));
        res.on('end', () => resolve({ status: res.statusCode, body: JSON.parse(body) }));
      });
    req.on('error', reject);
    req.end(body);
  });
}
