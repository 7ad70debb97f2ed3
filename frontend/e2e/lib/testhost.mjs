// Starts quindle-testhost on a temporary HOME holding a fixture folder, and calls it from the test itself.
import { spawn } from 'node:child_process';
import { mkdir, mkdtemp, rm, utimes, writeFile } from 'node:fs/promises';
import { request } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';

// `files`: relative path -> a byte count (filled with "q"), text, a Buffer, or {bytes | content, ageDays | mtime}.
// `prepare({ root, home })`, when given, lays out more before the start; the variables it returns join the host's
// environment (null or undefined removes one). The defaults keep the data folders outside HOME.
export async function startHost(binary, dist, files = {}, { prepare, prefix = 'quindle-host-' } = {}) {
  const root = await mkdtemp(join(tmpdir(), prefix));
  const home = join(root, 'home');
  await mkdir(home, { recursive: true });
  const now = Date.now() / 1000;
  for (const [path, spec] of Object.entries(files)) {
    const plain = typeof spec === 'number' || typeof spec === 'string' || Buffer.isBuffer(spec);
    const { bytes, content, ageDays = null, mtime = null } = plain
      ? (typeof spec === 'number' ? { bytes: spec } : { content: spec }) : spec;
    const file = join(home, path);
    await mkdir(dirname(file), { recursive: true });
    await writeFile(file, content ?? Buffer.alloc(bytes, 0x71));
    const when = mtime ?? (ageDays === null ? null : now - ageDays * 86400);
    if (when !== null) await utimes(file, when, when);
  }
  // The data folders lie outside HOME, so the scan sees the fixture alone.
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: join(root, 'data'), XDG_STATE_HOME: join(root, 'state'),
    XDG_CONFIG_HOME: join(root, 'config'), XDG_CACHE_HOME: join(root, 'cache') };
  delete env.QUINDLE_PAGE_DIR;
  for (const [name, value] of Object.entries(prepare ? await prepare({ root, home }) : {})) {
    if (value === undefined || value === null) delete env[name];
    else env[name] = value;
  }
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
    root,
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
