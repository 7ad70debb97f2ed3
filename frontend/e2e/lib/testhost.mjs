// Starts quindle-testhost on a temporary HOME holding a fixture folder, and calls it from the test itself.
import { spawn } from 'node:child_process';
import { copyFile, mkdir, mkdtemp, rm, statfs, utimes, writeFile } from 'node:fs/promises';
import { request } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';

// `files`: relative path -> a byte count (filled with "q"), text, a Buffer, or {bytes | content, ageDays | mtime}.
// `prepare({ root, home })`, when given, lays out more before the start; the variables it returns join the host's
// environment (null or undefined removes one). The defaults keep the data folders outside HOME.
export async function startHost(binary, dist, files = {}, { prepare, prefix = 'quindle-host-', ...unknown } = {}) {
  if (Object.keys(unknown).length > 0) throw new Error(`startHost: unknown options ${Object.keys(unknown).join(', ')}`);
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
    // Generous: a sanitized build on a loaded machine can take a while to read its rules and open its database.
    const timer = setTimeout(() => reject(new Error('the test host printed nothing')), 60000);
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
    /** Ends the host as a quit does and answers its exit code; the folders stay for the caller to look at. */
    async quit() {
      child.stdin.end();
      return new Promise((r) => (child.exitCode !== null ? r(child.exitCode) : child.once('exit', (code) => r(code))));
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

// The EICAR anti-virus test text, put together at run time: kept backwards here, so no file of a checkout holds the
// text a scanner (ours included) reports as known malware.
export const eicarText = () => [...'*H+H$!ELIF-TSET-SURIVITNA-DRADNATS-RACIE$}7)CC7)^P(45XZP\\4[PA@%P!O5X'].reverse().join('');

// A fixture system root holding the malware rules the build ships, as an installed package has them, so the
// host's threat scan matches the EICAR test text. The caller removes the returned folder.
export async function shippedRulesRoot(binary) {
  const system = await mkdtemp(join(tmpdir(), 'quindle-system-'));
  const rules = join(dirname(dirname(binary)), 'share/com.quenmarrow.quindle/rules/Contents');
  const target = join(system, 'usr/share/com.quenmarrow.quindle/rules/Contents');
  await mkdir(join(target, 'Resources'), { recursive: true });
  for (const f of ['Resources/XProtect.yara', 'Resources/XPScripts.yr', 'Info.plist']) await copyFile(join(rules, f), join(target, f));
  return system;
}

// Free-space readings of "/" every `everySeconds` over the last `days` days, losing `lossPerDay` bytes a day up to
// the free space "/" has now, for the host's QUINDLE_TEST_FREE_SPACE seam.
export async function freeSpaceHistory({ days, everySeconds, lossPerDay }) {
  const s = await statfs('/');
  const free = s.bavail * s.bsize;
  const total = s.blocks * s.bsize;
  const now = Math.floor(Date.now() / 1000);
  const rows = [];
  for (let at = now - days * 86400; at < now - 60; at += everySeconds)
    rows.push({ at, volume: '/', free: Math.round(free + ((now - at) / 86400) * lossPerDay), total });
  return { rows, free, total };
}

// Bytes as the page writes them (decimal units, three figures).
export const bytesText = (n) => {
  const names = ['B', 'KB', 'MB', 'GB', 'TB'];
  let value = n, unit = 0;
  for (; value >= 1000 && unit < names.length - 1; unit += 1) value /= 1000;
  return `${value.toFixed(unit <= 1 || value >= 100 ? 0 : value >= 10 ? 1 : 2)} ${names[unit]}`;
};
