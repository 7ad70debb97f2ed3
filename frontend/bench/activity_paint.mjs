// My Activity's first paint of every tile with 500 transactions of 100 items each and 2,000 activity records, in
// Chromium. The page talks to a stand-in host on 127.0.0.1:80 (the address the page's policy allows for commands,
// so it runs as root with that port free), answered from this script on the real wire; the figure is the press on
// "My Activity" to the frame after every tile holds its figures.
//   node bench/activity_paint.mjs [--runs N] [--whole]
// --whole answers every transactions_list with the whole records (the page's load before the light list).
import { dirname, join } from 'node:path';
import { createServer } from 'node:http';
import { fileURLToPath } from 'node:url';
import { launch } from '../e2e/lib/browser.mjs';
import { serveDist } from '../e2e/lib/server.mjs';

const runs = Number(process.argv[process.argv.indexOf('--runs') + 1] || 5) || 5;
const whole = process.argv.includes('--whole');
const dist = join(dirname(fileURLToPath(import.meta.url)), '..', 'dist');
const BASE = 'http://ipc.localhost';
const now = Math.floor(Date.now() / 1000);
const MODULES = ['cleanup', 'clutter', 'applications', 'protection', 'spacelens'];
const OUTCOMES = ['removed', 'held', 'purged', 'failed', 'skipped', 'restored'];

const txs = Array.from({ length: 500 }, (_, t) => {
  const items = Array.from({ length: 100 }, (_, i) => ({
    path: `/home/me/Library/Caches/app-${t}/file-${i}.bin`, category: 'Caches', bytesPlanned: 1_000_000 + i,
    disposition: 'hold', outcome: OUTCOMES[(t + i) % OUTCOMES.length], bytesDone: 1_000_000 + i, heldAt: null,
    error: (t + i) % 6 === 3 ? 'It is in use by another program.' : null, reason: 'Rebuilds itself.',
  }));
  return {
    id: `tx-${(now - t * 3600).toString(16)}`, module: MODULES[t % MODULES.length], label: t % 7 === 0 ? 'Threats quarantined' : 'Junk Cleanup',
    startedAt: now - t * 3600, completedAt: now - t * 3600 + 4, status: 'completed', items, bytesPlanned: 100e6,
    bytesRemoved: 40e6, bytesHeld: t % 3 === 0 ? 20e6 : 0, bytesFailed: 5e6, freeBefore: [{ mount: '/', free: 100e9 }],
    freeAfter: [{ mount: '/', free: 100.04e9 }], cancelled: false, interrupted: t % 50 === 0,
  };
});
const kinds = ['scanned', 'threatsChecked', 'tasksRun', 'cleaned'];
const history = Array.from({ length: 2000 }, (_, i) => ({
  module: i % 9 === 0 ? 'cloud' : 'cleanup', kind: kinds[i % kinds.length], bytes: i % 2 ? 3e6 : 0, items: 12, label: 'Junk scan',
  ...(i % 3 ? { ms: 1234 } : {}), at: (now - (2000 - i) * 600) * 1000,
}));
const volume = { name: 'Macintosh HD', mountPoint: '/', fsType: 'apfs', total: 1e12, used: 7e11, free: 3e11, purgeable: 0, dev: 1,
  isNetwork: false, isRemovable: false };
const readings = [];
for (let at = now - 30 * 86_400, i = 0; at < now; at += 600, i++) readings.push({ at, free: 3e11 + (4320 - i) * 1.5e6, total: 1e12 });
const ANSWERS = {
  transactions_list: txs,
  recovery_status: { bytes: 3.4e9, items: 16_700, transactions: 167, oldest: now - 500 * 3600 },
  volumes_list: [volume],
  free_space_history: readings,
  watch_status: { junkAt: now - 3600, junkBytes: 9e8, junkAnnounced: null, updatesAt: null, updates: ['Slack', 'Zoom'],
    updatesAnnounced: [], startupKnown: null, newStartup: [], threats: [], downloadsSeen: [], pending: null },
  fda_status: true, home_dir: '/home/me', last_scan: null, snapshots_list: [],
};
const bodies = Object.fromEntries(Object.entries(ANSWERS).map(([name, answer]) => [name, JSON.stringify(answer)]));
// The light list the native side gives for `itemsShown`: the first items, the counts over all of them.
const ORDER = ['pending', 'removed', 'held', 'restored', 'purged', 'failed', 'skipped'];
const light = (limit, shown) => JSON.stringify(txs.slice(0, limit).map((tx) => {
  const outcomes = {};
  for (const o of ORDER) {
    const of = tx.items.filter((i) => i.outcome === o);
    if (of.length) outcomes[o] = { items: of.length, bytes: of.reduce((s, i) => s + i.bytesDone, 0) };
  }
  return { ...tx, items: tx.items.slice(0, shown), itemCount: tx.items.length, outcomes };
}));
const lightBodies = new Map();
// As the native side does, the newest `limit` records (200 when not given).
const answer = (name, args) => {
  if (whole || name !== 'transactions_list' || args?.itemsShown == null) return bodies[name];
  const key = `${args.limit ?? 200}/${args.itemsShown}`;
  if (!lightBodies.has(key)) lightBodies.set(key, light(args.limit ?? 200, args.itemsShown));
  return lightBodies.get(key);
};
const ipc = createServer((req, res) => {
  const name = new URL(req.url, BASE).pathname.slice(1);
  const send = (status, body) => {
    res.writeHead(status, { 'Access-Control-Allow-Origin': '*', 'Content-Type': 'application/json', 'Cache-Control': 'no-store' });
    res.end(body);
  };
  if (name === '__pull') {
    req.resume();
    return setTimeout(() => send(200, '[]'), 2000);
  }
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    if (!(name in bodies)) return send(500, JSON.stringify({ code: 'engine', message: `${name} is not part of this bench.` }));
    let args = null;
    try { args = JSON.parse(Buffer.concat(chunks).toString() || 'null'); } catch { /* no arguments */ }
    send(200, answer(name, args));
  });
});
ipc.keepAliveTimeout = 1;
await new Promise((resolve, reject) => ipc.once('error', reject).listen(80, '127.0.0.1', resolve));

const server = await serveDist(dist);
const browser = await launch();
const figures = [];
try {
  for (let run = 0; run < runs + 1; run++) {
    const page = await browser.context.newPage();
    await page.addInitScript(({ base, events }) => {
      localStorage.setItem('vusk.onboarded', '1');
      localStorage.setItem('quindle.history.v1', JSON.stringify(events));
      window.__QUINDLE_HOST__ = { v: 1, window: 'main', base, key: 'k', queue: [], push(f) { this.queue.push(...f); }, pull: true };
    }, { base: BASE, events: history });
    await page.goto(`${server.origin}/`);
    await page.getByRole('button', { name: /^My Activity/ }).first().waitFor();
    await page.waitForTimeout(500);
    const cdp = await browser.context.newCDPSession(page);
    await cdp.send('Performance.enable');
    const busy = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
    const before = await busy();
    const ms = await page.evaluate(() => new Promise((resolve) => {
      const button = [...document.querySelectorAll('button')].find((b) => b.textContent?.startsWith('My Activity'));
      const t0 = performance.now();
      button.click();
      const filled = () => {
        const tiles = [...document.querySelectorAll('.activity-tile')];
        const text = (title) => tiles.find((t) => t.getAttribute('aria-label') === title)?.textContent ?? '';
        return tiles.length === 8 && document.querySelectorAll('.history-row').length === 40
          && /GB/.test(text('Removed for good')) && /GB/.test(text('Recovery')) && /Around|Steady/.test(text('Storage forecast'))
          && text('Mac Intelligence').includes('opportunit');
      };
      const check = () => {
        if (!filled()) return requestAnimationFrame(check);
        requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now() - t0)));
      };
      requestAnimationFrame(check);
    }));
    const after = await busy();
    // The main thread's busy time over the same stretch: the page's own work, less what a loaded machine adds.
    const task = (after.TaskDuration - before.TaskDuration) * 1000;
    const script = (after.ScriptDuration - before.ScriptDuration) * 1000;
    if (run > 0) figures.push({ ms, task, script });  // the first run warms the browser's caches
    await page.close();
  }
} finally {
  await browser.close();
  await server.close();
  ipc.closeAllConnections();
  ipc.close();
}
const median = (key) => [...figures.map((f) => f[key])].sort((a, b) => a - b)[Math.floor((figures.length - 1) / 2)];
console.log(`My Activity, 500 transactions x 100 items + 2,000 records${whole ? ' (whole records)' : ''}: first paint of all tiles`);
for (const [key, what] of [['ms', 'wall time'], ['task', 'main-thread busy'], ['script', 'of it scripting']])
  console.log(`  ${what} (ms): ${figures.map((f) => f[key].toFixed(1)).join(' ')}; median ${median(key).toFixed(1)}`);
console.log('  target: under 300 ms');
