// Staging 10,000 items from a multiple selection (one protect_check) and rendering the cleanup sheet, then the
// run over them with its "item" message per item, in Chromium through the test host on a temporary HOME that
// holds the 10,000 files. The page is the cleanup sheet alone (bench/staging/), built here over the real store.
// --shot FILE keeps a picture of the first run's sheet; --profile FILE keeps the first run's CPU profile of the
// staging and of the run (FILE-stage.cpuprofile, FILE-run.cpuprofile, unminified build) and prints where the
// time went. --stage-only leaves the run out (the staging figures alone, in a fraction of the time).
//   node bench/staging.mjs TESTHOST [--runs N] [--items N] [--shot FILE] [--profile FILE [--trace [--trace-over MS]]]
//     [--stage-only]
import { execFileSync } from 'node:child_process';
import { mkdir, rm, writeFile } from 'node:fs/promises';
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
const profile = process.argv.includes('--profile') ? process.argv[process.argv.indexOf('--profile') + 1] : null;
execFileSync('npx', ['vite', 'build', '--config', join(here, 'staging', 'vite.config.ts'), '--outDir', dist, '--logLevel', 'error',
  ...(profile ? ['--minify', 'false'] : [])],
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

// Self time by function, the heaviest first.
function heaviest(cpu, count = 25) {
  const self = new Map();
  const byId = new Map(cpu.nodes.map((n) => [n.id, n]));
  const gaps = cpu.timeDeltas;
  cpu.samples.forEach((id, i) => {
    const f = byId.get(id).callFrame;
    const key = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + (gaps[i + 1] ?? 0) / 1000);
  });
  return [...self].sort((a, b) => b[1] - a[1]).slice(0, count).map(([k, ms]) => `  ${ms.toFixed(1).padStart(9)} ms  ${k}`).join('\n');
}
// Stretches of samples with no idle one between them that last over 50 ms: the long tasks as the profile saw
// them, each with the functions it spent most time in (self, and with what they called).
function busyStretches(cpu) {
  const byId = new Map(cpu.nodes.map((n) => [n.id, n]));
  const parent = new Map();
  for (const n of cpu.nodes) for (const c of n.children ?? []) parent.set(c, n.id);
  const name = (id) => {
    const f = byId.get(id).callFrame;
    return `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}`;
  };
  const out = [];
  let at = 0;
  let run = null;
  const close = () => {
    if (run && run.ms > 50) out.push(run);
    run = null;
  };
  cpu.samples.forEach((id, i) => {
    const ms = (cpu.timeDeltas[i + 1] ?? 0) / 1000;
    at += (cpu.timeDeltas[i] ?? 0) / 1000;
    if (byId.get(id).callFrame.functionName === '(idle)') return close();
    run ??= { at, ms: 0, self: new Map(), total: new Map() };
    run.ms += ms;
    run.self.set(name(id), (run.self.get(name(id)) ?? 0) + ms);
    const seen = new Set();
    for (let up = id; up !== undefined; up = parent.get(up)) {
      const key = name(up);
      if (seen.has(key)) continue;
      seen.add(key);
      run.total.set(key, (run.total.get(key) ?? 0) + ms);
    }
  });
  close();
  const top = (m, n) => [...m].filter(([k]) => !k.startsWith('(root)')).sort((x, y) => y[1] - x[1]).slice(0, n)
    .map(([k, ms]) => `${k} ${ms.toFixed(0)}`).join(' | ');
  return out.map((r) => `  at ${r.at.toFixed(0)} ms, ${r.ms.toFixed(0)} ms\n    self: ${top(r.self, 6)}\n    total: ${top(r.total, 10)}`).join('\n');
}
// The main thread's own events over 40 ms (or --trace-over MS) in a trace (what the profile shows only as
// "(program)").
const traceOver = option('--trace-over', 40);
async function traced(cdp, name, body) {
  const events = [];
  cdp.on('Tracing.dataCollected', ({ value }) => events.push(...value));
  const over = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  await cdp.send('Tracing.start', { categories: 'devtools.timeline,disabled-by-default-devtools.timeline,toplevel,v8', transferMode: 'ReportEvents' });
  const result = await body();
  await cdp.send('Tracing.end');
  await over;
  const names = new Map(events.filter((e) => e.name === 'thread_name').map((e) => [`${e.pid}:${e.tid}`, e.args?.name]));
  const long = events.filter((e) => e.ph === 'X' && e.dur > traceOver * 1000 && names.get(`${e.pid}:${e.tid}`) === 'CrRendererMain');
  let t0 = Infinity;
  for (const e of events) if (e.ts > 0 && e.ts < t0) t0 = e.ts;
  console.log(`== main thread events over ${traceOver} ms, ${name} (${events.length} events)`);
  for (const e of long.slice(0, 150))
    console.log(`  at ${((e.ts - t0) / 1000).toFixed(0)} ms ${(e.dur / 1000).toFixed(1)} ms ${e.name} ${JSON.stringify(e.args?.data ?? e.args ?? {}).slice(0, 120)}`);
  return result;
}
async function profiled(page, name, body) {
  if (!profile) return body();
  const cdp = await page.context().newCDPSession(page);
  if (process.argv.includes('--trace')) return traced(cdp, name, body);
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
  await cdp.send('Profiler.start');
  const result = await body();
  const { profile: cpu } = await cdp.send('Profiler.stop');
  await writeFile(`${profile}-${name}.cpuprofile`, JSON.stringify(cpu));
  console.log(`== self time, ${name}\n${heaviest(cpu)}`);
  console.log(`== busy over 50 ms, ${name}\n${busyStretches(cpu)}`);
  await cdp.detach();
  return result;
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
      const first = run === 0 ? profiled : (_page, _name, body) => body();
      // Each timed stretch starts in a task of its own: the long-task count then holds the stretch's first task
      // (the staging's requests, the run's request) and not Playwright's hand-over of the arguments before it.
      const staged = await first(page, 'stage', () => page.evaluate((requests) => new Promise((resolve) => setTimeout(() => {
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
      })), requests));
      const rows = await page.locator('.cleanup-sheet__row').count();
      // The same protect_check alone, straight over the wire: the request and its answer without the store.
      const wire = await page.evaluate(async (paths) => {
        const host = window.__QUINDLE_HOST__;
        const t0 = performance.now();
        const response = await fetch(`${host.base}/protect_check?w=${host.window}&k=${encodeURIComponent(host.key)}`,
          { method: 'POST', headers: { 'Content-Type': 'text/plain;charset=UTF-8' }, body: JSON.stringify({ paths }), cache: 'no-store' });
        const text = await response.text();
        const fetched = performance.now() - t0;
        const count = JSON.parse(text).length;
        const parsed = performance.now() - t0 - fetched;
        // The same with the body as a Blob, the form the transport sends a large body to the loopback host in.
        const t1 = performance.now();
        const again = await fetch(`${host.base}/protect_check?w=${host.window}&k=${encodeURIComponent(host.key)}`,
          { method: 'POST', headers: { 'Content-Type': 'text/plain;charset=UTF-8' }, body: new Blob([JSON.stringify({ paths })]), cache: 'no-store' });
        await again.text();
        return { fetched, parsed, count, blob: performance.now() - t1 };
      }, requests.map((r) => r.path));
      staged.wire = wire;
      if (run === 0 && process.argv.includes('--shot')) await page.screenshot({ path: process.argv[process.argv.indexOf('--shot') + 1] });
      const longStaging = await page.evaluate((t0) => window.__long.filter((e) => e.at + e.ms > t0).map((e) => e.ms), staged.t0);
      const stageOnly = process.argv.includes('--stage-only');
      const ran = stageOnly ? { ms: NaN, status: 'left out', t0: Infinity, left: ITEMS } : await first(page, 'run', () => page.evaluate(async () => {
        await new Promise((r) => setTimeout(r, 0));
        const t0 = performance.now();
        const status = await window.__staging.execute();
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        return { ms: performance.now() - t0, status, t0, left: window.__staging.count() };
      }));
      const runLong = await page.evaluate((t0) => window.__long.filter((e) => e.at + e.ms > t0), ran.t0);
      // The run's requests that the page's own thread made and read (a worker's do not show in its timings).
      ran.onPage = await page.evaluate((t0) => {
        const made = performance.getEntriesByType('resource').filter((e) => e.startTime + e.duration > t0);
        return ['cleanup_run', '__pull'].map((name) => `${name} ${made.filter((e) => new URL(e.name).pathname === `/${name}`).length}`).join(', ');
      }, ran.t0);
      const longRun = runLong.map((e) => e.ms);
      // The run's first second (the request) and last second (the transaction's answer) apart from its middle.
      const edges = runLong.map((e) => `${e.at - ran.t0 < 1000 ? 'start' : e.at - ran.t0 > ran.ms - 1000 ? 'end' : 'middle'} ${e.ms.toFixed(0)}`);
      all.push({ staged, rows, longStaging, ran, longRun });
      console.log(`run ${run + 1}: staged ${staged.count} in ${fixed(staged.ms)} ms (protect_check and store ${fixed(staged.checked)} ms; `
        + `the bare call ${fixed(wire.fetched)} ms and its parse ${fixed(wire.parsed)} ms, with a Blob body ${fixed(wire.blob)} ms), `
        + `${rows} sheet rows in the page; long tasks ${longStaging.length} (max ${fixed(Math.max(0, ...longStaging))} ms) | `
        + `run ${ran.status} in ${fixed(ran.ms)} ms, ${ran.left} left staged; long tasks ${longRun.length} `
        + `(max ${fixed(Math.max(0, ...longRun))} ms${edges.length ? `: ${edges.join(', ')}` : ''}); `
        + `read on the page's thread: ${ran.onPage ?? 'n/a'}`);
      await page.close();
    } finally {
      await host.stop();
    }
  }
} finally {
  await browser.close();
  await rm(dist, { recursive: true, force: true });
}
console.log(`== medians over ${runs} runs (${ITEMS} items)`);
console.log(`stage and render the sheet ${fixed(median(all.map((a) => a.staged.ms)))} ms (target < 200), of it protect_check and store `
  + `${fixed(median(all.map((a) => a.staged.checked)))} ms (the bare call ${fixed(median(all.map((a) => a.staged.wire.fetched)))} ms, `
  + `its parse ${fixed(median(all.map((a) => a.staged.wire.parsed)))} ms, with a Blob body ${fixed(median(all.map((a) => a.staged.wire.blob)))} ms); sheet rows in the page ${median(all.map((a) => a.rows))}`);
console.log(`long tasks over 50 ms while staging: ${all.map((a) => a.longStaging.length).join(', ')}; during the run: `
  + `${all.map((a) => a.longRun.length).join(', ')}; longest in the run ${fixed(Math.max(0, ...all.flatMap((a) => a.longRun)))} ms (target: none)`);
console.log(`the run of ${ITEMS} items ${fixed(median(all.map((a) => a.ran.ms)))} ms`);
