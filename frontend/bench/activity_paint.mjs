// My Activity's first paint of every tile with 500 transactions of 100 items each and 2,000 activity records, in
// Chromium. The page talks to a stand-in host on 127.0.0.1:80 (the address the page's policy allows for commands,
// so it runs as root with that port free), answered from this script on the real wire; the figure is the press on
// "My Activity" to the frame after every tile holds its figures.
//   node bench/activity_paint.mjs [--runs N] [--whole] [--trace FILE] [--dist DIR] [--shot DIR]
// --shot saves the first screen and My Activity at rest from the last run (DIR/home.png, DIR/activity.png).
// --dist serves another build of the page (dist/ by default), so two builds can be taken in turns.
// --whole answers every transactions_list with the whole records (the page's load before the light list).
// --trace writes the Chromium trace of the last run (open it in the browser's performance panel) and prints, over
// the measured stretch, the main thread's time by kind of work, each thread's processor time and the script's
// self time by function. Tracing slows that run a little; it still counts among the figures.
import { dirname, join } from 'node:path';
import { createServer } from 'node:http';
import { writeFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { launch } from '../e2e/lib/browser.mjs';
import { serveDist } from '../e2e/lib/server.mjs';

const runs = Number(process.argv[process.argv.indexOf('--runs') + 1] || 5) || 5;
const whole = process.argv.includes('--whole');
const traceAt = process.argv.indexOf('--trace');
const traceFile = traceAt > 0 ? process.argv[traceAt + 1] : null;
const shotAt = process.argv.indexOf('--shot');
const shotDir = shotAt > 0 ? process.argv[shotAt + 1] : null;
const distAt = process.argv.indexOf('--dist');
const dist = distAt > 0 ? process.argv[distAt + 1] : join(dirname(fileURLToPath(import.meta.url)), '..', 'dist');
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

const TRACE_CATEGORIES = ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'blink', 'cc', 'viz', 'gpu', 'v8.execute'];
// Writes the trace and sums the renderer main thread's top-level work by name over the last `ms` before its end.
async function saveTrace(cdp, ms) {
  const done = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  await cdp.send('Tracing.end');
  const { stream } = await done;
  let text = '';
  for (;;) {
    const chunk = await cdp.send('IO.read', { handle: stream, size: 1 << 20 });
    text += chunk.base64Encoded ? Buffer.from(chunk.data, 'base64').toString() : chunk.data;
    if (chunk.eof) break;
  }
  await cdp.send('IO.close', { handle: stream });
  await writeFile(traceFile, text);
  const events = JSON.parse(text).traceEvents ?? [];
  const key = (e) => `${e.pid}/${e.tid}`;
  const threads = new Map(events.filter((e) => e.name === 'thread_name').map((e) => [key(e), e.args.name]));
  const calls = new Map();
  for (const e of events) if (e.name === 'FunctionCall') calls.set(key(e), (calls.get(key(e)) ?? 0) + 1);
  const page = [...calls].sort((a, b) => b[1] - a[1])[0]?.[0];
  const mine = events.filter((e) => e.ph === 'X' && e.dur && key(e) === page);
  const end = Math.max(...mine.map((e) => e.ts + e.dur));
  const start = end - ms * 1000;
  const sums = new Map();
  // Nested events are summed by their own name too, so each line is that kind's whole time, overlaps included.
  for (const e of mine) if (e.ts >= start) sums.set(e.name, (sums.get(e.name) ?? 0) + e.dur / 1000);
  console.log(`trace: ${traceFile}; the page's main thread over the last ${ms.toFixed(0)} ms (wall):`);
  for (const [name, total] of [...sums].sort((a, b) => b[1] - a[1]).slice(0, 14)) console.log(`  ${name}: ${total.toFixed(1)} ms`);
  // Processor time of each kind of thread (outermost slices), which a loaded machine inflates far less than wall time.
  const cpu = new Map();
  const byThread = new Map();
  for (const e of events) {
    if (e.ph !== 'X' || !e.dur || e.ts < start || e.ts > end) continue;
    if (!byThread.has(key(e))) byThread.set(key(e), []);
    byThread.get(key(e)).push(e);
  }
  for (const [thread, slices] of byThread) {
    slices.sort((a, b) => a.ts - b.ts || b.dur - a.dur);
    let until = -1;
    let used = 0;
    for (const e of slices) if (e.ts >= until) { used += e.tdur ?? 0; until = e.ts + e.dur; }
    const name = thread === page ? 'page main thread' : threads.get(thread) ?? thread;
    cpu.set(name, (cpu.get(name) ?? 0) + used / 1000);
  }
  console.log('processor time by thread (ms):');
  for (const [name, used] of [...cpu].sort((a, b) => b[1] - a[1]).slice(0, 8)) console.log(`  ${name}: ${used.toFixed(1)}`);
}

// The script's own time by function over the traced run, heaviest first.
function printProfile(profile) {
  const self = new Map();
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const gaps = profile.timeDeltas;
  profile.samples.forEach((id, i) => {
    const { functionName, url, lineNumber, columnNumber } = byId.get(id).callFrame;
    const key = `${functionName || '(anonymous)'} ${url.slice(url.lastIndexOf('/') + 1)}:${lineNumber + 1}:${columnNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + (gaps[i + 1] ?? 0) / 1000);
  });
  console.log('script by function (self ms):');
  for (const [key, total] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 25)) console.log(`  ${total.toFixed(1)}  ${key}`);
}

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
    const last = run === runs;
    if (last && shotDir) await page.screenshot({ path: join(shotDir, 'home.png') });
    const cdp = await browser.context.newCDPSession(page);
    await cdp.send('Performance.enable');
    const busy = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
    const tracing = traceFile !== null && last;
    if (tracing) {
      await cdp.send('Profiler.enable');
      await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
      await cdp.send('Profiler.start');
      await cdp.send('Tracing.start', { transferMode: 'ReturnAsStream', traceConfig: { includedCategories: TRACE_CATEGORIES } });
    }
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
    if (tracing) {
      await saveTrace(cdp, ms);
      printProfile((await cdp.send('Profiler.stop')).profile);
    }
    // The main thread's busy time over the same stretch: the page's own work, less what a loaded machine adds.
    const task = (after.TaskDuration - before.TaskDuration) * 1000;
    const script = (after.ScriptDuration - before.ScriptDuration) * 1000;
    if (last && shotDir) {
      await page.mouse.move(0, 0);
      await page.waitForTimeout(1500);  // past the colour cross-fade
      await page.screenshot({ path: join(shotDir, 'activity.png') });
    }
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
