// The map's figures in Chromium through the test host, after a real scan of FOLDER (made the home folder):
// start-to-map (the scan's "done" frame to the first drawn map), view_slice round trips of up to 6,000 rows,
// layout, paint, hover and hit-test times of the canvas views, and every long task (> 50 ms) of the road.
// With --trace FILE, the first run's road is also recorded as a Chromium trace (open it in the Performance panel).
// --dist DIR serves another build of the page (to compare two builds on one machine state).
// --map-only ends each run at the drawn map (start-to-map and its steps only).
// --profile FILE records a CPU profile of the first run's treemap repaints (the clicks that select and repaint).
// --save-slice FILE keeps the first run's slice bytes there, and the map's size in FILE.json, for bench/paint.mjs.
//   node bench/map_road.mjs TESTHOST FOLDER [--runs N] [--trace FILE] [--dist DIR] [--map-only] [--profile FILE]
//     [--save-slice FILE]
import { writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch } from '../e2e/lib/browser.mjs';
import { startHost } from '../e2e/lib/testhost.mjs';

const valued = ['--runs', '--trace', '--dist', '--profile', '--save-slice'];
const [binary, folder] = process.argv.slice(2).filter((a, i, all) => !a.startsWith('--') && !valued.includes(all[i - 1]));
const runs = Number(process.argv[process.argv.indexOf('--runs') + 1] || 3) || 3;
const option = (name) => (process.argv.includes(name) ? process.argv[process.argv.indexOf(name) + 1] : null);
const traceFile = option('--trace');
const profileFile = option('--profile');
const sliceFile = option('--save-slice');
if (!binary || !folder) {
  console.error('usage: node bench/map_road.mjs TESTHOST FOLDER [--runs N]');
  process.exit(2);
}
const dist = process.argv.includes('--dist') ? process.argv[process.argv.indexOf('--dist') + 1]
  : join(dirname(fileURLToPath(import.meta.url)), '..', 'dist');
const mapOnly = process.argv.includes('--map-only');
const CLICKS = 12;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length === 0 ? NaN : s[Math.floor((s.length - 1) / 2)];
};
const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length === 0 ? NaN : s[Math.min(s.length - 1, Math.floor(p * s.length))];
};
const fixed = (x) => (Number.isFinite(x) ? x.toFixed(2) : 'n/a');

// Runs before the page: long tasks, and the moment the scan's "done" frame reaches the page through the long poll
// (the page's own fetch, or the worker that polls for it).
function instrument() {
  window.__long = [];
  // The long poll alone would fill the default 250 entries long before the scan ends.
  performance.setResourceTimingBufferSize(1_000_000);
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__long.push({ at: e.startTime, ms: e.duration });
  }).observe({ type: 'longtask', buffered: true });
  window.__doneAt = null;
  const plain = window.fetch.bind(window);
  window.fetch = async (input, init) => {
    const response = await plain(input, init);
    // The moment the poll's answer reached the page, not when this copy of its text was read (the page reads
    // and handles the frame before that).
    const got = performance.now();
    if (window.__doneAt === null && String(input).includes('/__pull')) {
      response.clone().text().then((text) => {
        if (window.__doneAt === null && text.includes('"event":"done"')) {
          window.__doneAt = got;
          performance.mark('road:done', { startTime: got });
        }
      });
    }
    return response;
  };
  // The page may poll from a worker of its own, which hands it the frames: the moment the "done" frame comes
  // to the page's thread is then the worker's message that holds it.
  const doneIn = (frames) => Array.isArray(frames) && frames.some((f) => f?.m?.event === 'done');
  const PageWorker = window.Worker;
  window.Worker = class extends PageWorker {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', ({ data }) => {
        if (window.__doneAt !== null || !(doneIn(data?.value?.frames) || doneIn(data?.slice))) return;
        window.__doneAt = performance.now();
        performance.mark('road:done', { startTime: window.__doneAt });
      });
    }
  };
  // Every paint's time, in order, so a view's paints can be told apart by where the road was.
  window.__paints = [];
  new MutationObserver((records) => {
    for (const r of records) if (r.target.dataset?.paintMs) window.__paints.push(Number(r.target.dataset.paintMs));
  }).observe(document, { subtree: true, attributes: true, attributeFilter: ['data-paint-ms'] });
  // The map is drawn when its canvas first holds a picture (its paint time is stamped after the painter ran);
  // the layout's arrival on the page, one frame or more before, is kept as a step of the way.
  window.__laidAt = null;
  window.__drawnAt = null;
  new MutationObserver(() => {
    if (window.__doneAt === null) return;
    const map = document.querySelector('.canvas-map');
    if (window.__laidAt === null && map && map.getAttribute('data-layout-ms')) {
      window.__laidAt = performance.now();
      performance.mark('road:laid');
    }
    if (window.__drawnAt === null && map?.querySelector('.canvas-map__canvas')?.dataset.paintMs) {
      window.__drawnAt = performance.now();
      performance.mark('road:drawn');
    }
  }).observe(document, { subtree: true, attributes: true, childList: true });
}

const TRACE_CATEGORIES = ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'disabled-by-default-devtools.timeline.frame',
  'v8.execute', 'blink.user_timing', 'toplevel', 'disabled-by-default-v8.cpu_profiler'].join(',');

async function startTrace(page) {
  const cdp = await page.context().newCDPSession(page);
  const events = [];
  cdp.on('Tracing.dataCollected', (e) => events.push(...e.value));
  const complete = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  await cdp.send('Tracing.start', { categories: TRACE_CATEGORIES, transferMode: 'ReportEvents' });
  return async (file) => {
    await cdp.send('Tracing.end');
    await complete;
    await writeFile(file, JSON.stringify({ traceEvents: events }));
  };
}

// Each long task with its moment: before the scan, while it streams, between its "done" and the drawn map, or on the road.
function phaseOf(at, marks) {
  if (marks.scanAt === null || at < marks.scanAt) return 'before the scan';
  if (marks.doneAt === null || at < marks.doneAt) return 'while the scan streams';
  if (marks.drawnAt === null || at < marks.drawnAt) return 'done to map';
  return 'on the road';
}

async function oneRun(context, trace, first) {
  const host = await startHost(binary, dist, {}, { prepare: () => ({ HOME: folder }) });
  try {
    const { page: pageUrl, ipc } = host.info;
    const page = await context.newPage();
    await page.addInitScript(() => localStorage.setItem('vusk.onboarded', '1'));
    await page.addInitScript(instrument);
    let sliceBody = null;
    page.on('request', (req) => {
      if (req.url().startsWith(`${ipc}/view_slice`) && sliceBody === null) sliceBody = req.postData();
    });
    let sliceSaved = null;
    if (first && sliceFile) {
      page.on('response', (res) => {
        if (sliceSaved === null && res.url().startsWith(`${ipc}/view_slice`)) sliceSaved = res.body().then((b) => writeFile(sliceFile, b));
      });
    }
    const stopTrace = trace ? await startTrace(page) : null;
    await page.goto(pageUrl);
    await page.getByRole('navigation', { name: 'Sections', exact: true }).getByRole('button', { name: /^Divuv Uzuv/ }).click();
    await page.getByRole('button', { name: /^Disk or folder to map: / }).click();
    await page.getByRole('option', { name: /Home folder/ }).getByRole('button').click();
    const scanStarted = Date.now();
    await page.evaluate(() => (window.__scanAt = performance.now()));
    await page.getByRole('button', { name: 'Scan — Divuv Uzuv' }).click();
    await page.waitForFunction(() => window.__drawnAt !== null, null, { timeout: 600_000, polling: 50 });
    const scanMs = Date.now() - scanStarted;
    const startToMap = await page.evaluate(() => window.__drawnAt - window.__doneAt);
    // The steps from "done" to the picture: the first view_slice request and its answer (resource timing), the
    // layout's arrival, and the worker's own time.
    const steps = await page.evaluate(() => {
      const slice = performance.getEntriesByType('resource').find((e) => e.name.includes('/view_slice') && e.startTime >= window.__doneAt);
      const at = (t) => (t === undefined || t === null ? NaN : t - window.__doneAt);
      return {
        asked: at(slice?.startTime), answered: at(slice?.responseEnd), laid: at(window.__laidAt), drawn: at(window.__drawnAt),
        worker: Number(document.querySelector('.canvas-map')?.getAttribute('data-layout-ms')), doneAt: window.__doneAt,
      };
    });
    const longAtMap = await page.evaluate(() => window.__long.length);
    if (mapOnly) {
      const moments = (await page.evaluate(() => window.__long)).filter((e) => e.at >= steps.doneAt)
        .map((e) => ({ ...e, phase: 'to the map' }));
      if (stopTrace) await stopTrace(trace);
      await page.close();
      return { scanMs, startToMap, steps, longAtMap, long: [], moments, figures: null, trips: { out: [], bytes: 0 } };
    }

    // The road: every canvas view, hovering across each, a drill down and back.
    // Plain selectors on the road: a role query walks the page's accessibility tree inside the page and would
    // count as the page's own long task.
    const view = (label) => page.locator(`.map-toolbar__views [role="radio"][aria-label="${label}"]`).click();
    const canvas = page.locator('.canvas-map__canvas');
    const figures = { layout: {}, paint: {}, paints: {}, hover: [], hit: [] };
    for (const label of ['Treemap', 'Sunburst', 'Flame', 'Bubbles']) {
      const paintsBefore = await page.evaluate(() => window.__paints.length);
      await view(label);
      await page.waitForFunction(() => document.querySelector('.canvas-map__canvas')?.dataset.paintMs, null, { polling: 20 });
      await page.waitForTimeout(150);
      if (label === 'Treemap' && first && sliceSaved) {
        await sliceSaved;
        const b = await canvas.boundingBox();
        await writeFile(`${sliceFile}.json`, JSON.stringify({ width: Math.floor(b.width), height: Math.floor(b.height) }));
      }
      const profiler = label === 'Treemap' && first && profileFile ? await page.context().newCDPSession(page) : null;
      if (profiler) {
        await profiler.send('Profiler.enable');
        await profiler.send('Profiler.setSamplingInterval', { interval: 100 });
        await profiler.send('Profiler.start');
      }
      figures.layout[label] = Number(await page.locator('.canvas-map').getAttribute('data-layout-ms'));
      figures.paint[label] = Number(await canvas.getAttribute('data-paint-ms'));
      const box = await canvas.boundingBox();
      for (let i = 0; i < 40; i++) {
        await page.mouse.move(box.x + ((i * 37) % 100) / 100 * box.width, box.y + ((i * 61) % 100) / 100 * box.height);
        const hover = Number(await canvas.getAttribute('data-hover-ms'));
        const hit = Number(await canvas.getAttribute('data-hit-ms'));
        if (Number.isFinite(hover)) figures.hover.push(hover);
        if (Number.isFinite(hit)) figures.hit.push(hit);
      }
      // Each click selects another node and paints the whole picture again.
      for (let i = 0; i < CLICKS; i++) {
        await page.mouse.click(box.x + ((i * 53 + 11) % 100) / 100 * box.width, box.y + ((i * 29 + 7) % 100) / 100 * box.height);
        await page.waitForTimeout(60);
      }
      figures.paints[label] = await page.evaluate((from) => window.__paints.slice(from), paintsBefore);
      if (profiler) {
        const { profile } = await profiler.send('Profiler.stop');
        await writeFile(profileFile, JSON.stringify(profile));
        await profiler.detach();
      }
    }
    await view('Treemap');
    const box = await canvas.boundingBox();
    await page.mouse.dblclick(box.x + 24, box.y + 26);
    await page.waitForTimeout(400);
    const back = page.locator('.lens-crumbs button[aria-label="Back"]');
    if (await back.isEnabled()) await back.click();
    await page.waitForTimeout(400);
    const long = await page.evaluate(() => window.__long.map((e) => e.ms));
    const marks = await page.evaluate(() => ({ scanAt: window.__scanAt ?? null, doneAt: window.__doneAt, drawnAt: window.__drawnAt }));
    const moments = (await page.evaluate(() => window.__long)).map((e) => ({ ...e, phase: phaseOf(e.at, marks) }));
    if (stopTrace) await stopTrace(trace);

    // view_slice round trips from the page itself, 6,000 rows each.
    const body = JSON.stringify({ ...JSON.parse(sliceBody ?? '{"root":0,"depth":8}'), maxNodes: 6000 });
    const trips = await page.evaluate(async ({ body }) => {
      const h = window.__QUINDLE_HOST__;
      const url = `${h.base}/view_slice?w=${encodeURIComponent(h.window)}&k=${encodeURIComponent(h.key)}`;
      const out = [];
      let bytes = 0;
      for (let i = 0; i < 40; i++) {
        const t = performance.now();
        const r = await fetch(url, { method: 'POST', headers: { 'Content-Type': 'text/plain;charset=UTF-8' }, body, cache: 'no-store' });
        bytes = (await r.arrayBuffer()).byteLength;
        out.push(performance.now() - t);
      }
      return { out, bytes };
    }, { body });
    await page.close();
    return { scanMs, startToMap, steps, longAtMap, long, moments, figures, trips };
  } finally {
    await host.stop();
  }
}

const browser = await launch();
try {
  const all = [];
  for (let r = 0; r < runs; r++) {
    const one = await oneRun(browser.context, r === 0 ? traceFile : null, r === 0);
    all.push(one);
    for (const e of one.moments) console.log(`  long task at ${fixed(e.at)} ms: ${fixed(e.ms)} ms, ${e.phase}`);
    const phases = {};
    for (const e of one.moments) phases[e.phase] = (phases[e.phase] ?? 0) + 1;
    console.log(`  long tasks by moment: ${JSON.stringify(phases)}`);
    const st = one.steps;
    console.log(`  from "done": view_slice asked ${fixed(st.asked)}, answered ${fixed(st.answered)}, layout on the page `
      + `${fixed(st.laid)} (worker ${fixed(st.worker)}), drawn ${fixed(st.drawn)} ms`);
    console.log(`run ${r + 1}: scan to map ${one.scanMs} ms, start-to-map ${fixed(one.startToMap)} ms, `
      + `view_slice p50 ${fixed(median(one.trips.out))} ms (${one.trips.bytes} bytes), `
      + `long tasks ${one.long.length} (max ${fixed(Math.max(0, ...one.long))} ms; ${one.longAtMap} before the map)`);
  }
  const m = (f) => median(all.map(f));
  console.log('== medians over runs');
  console.log(`start-to-map ${fixed(m((o) => o.startToMap))} ms (target < 300); steps from "done": view_slice asked `
    + `${fixed(m((o) => o.steps.asked))}, answered ${fixed(m((o) => o.steps.answered))}, layout on the page `
    + `${fixed(m((o) => o.steps.laid))}, drawn ${fixed(m((o) => o.steps.drawn))}`);
  console.log(`view_slice round trip p50 ${fixed(m((o) => median(o.trips.out)))} ms, p90 ${fixed(m((o) => pct(o.trips.out, 0.9)))} ms (target p50 < 15)`);
  for (const label of mapOnly ? [] : ['Treemap', 'Sunburst', 'Flame', 'Bubbles'])
    console.log(`${label}: layout ${fixed(m((o) => o.figures.layout[label]))} ms, first paint ${fixed(m((o) => o.figures.paint[label]))} ms, `
      + `every paint p50 ${fixed(median(all.flatMap((o) => o.figures.paints[label])))} ms over ${all.flatMap((o) => o.figures.paints[label]).length} (target < 16)`);
  if (!mapOnly) console.log(`hover redraw p50 ${fixed(m((o) => median(o.figures.hover)))} ms, p90 ${fixed(m((o) => pct(o.figures.hover, 0.9)))} ms (target < 2)`);
  if (!mapOnly) console.log(`hit test p50 ${fixed(m((o) => median(o.figures.hit)))} ms, p90 ${fixed(m((o) => pct(o.figures.hit, 0.9)))} ms (target < 0.2)`);
  if (!mapOnly) console.log(`long tasks over 50 ms on the road: ${all.map((o) => o.long.length).join(', ')}; longest ${fixed(Math.max(0, ...all.flatMap((o) => o.long)))} ms (target: none)`);
} finally {
  await browser.close();
}
