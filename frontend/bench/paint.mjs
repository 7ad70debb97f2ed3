// The canvas painters' full repaint of a 6,000-row slice in Chromium (the picture and the hover copy that makes
// the canvas draw it at once), per view at device-pixel ratios 1 and 2. --dist DIR serves a page built before
// (--build DIR builds one there and stops).
// --shot DIR saves each view's repaint at ratios 1 and 2 there (PNGs of the canvas), to compare two builds by eye.
// --slice FILE paints a real slice instead (a view_slice answer kept by bench/map_road.mjs --save-slice, at the
// map's size kept beside it in FILE.json).
// The pictures are in the glass look, as the page paints them; --ink paints the opaque ink palette instead.
// --modes paints each repaint in the other colour mode, as a change of colour mode does: none can use a kept layer.
// --views a,b paints only those views. --against DIR is another build of this page: each view's picture is
// compared with its own, pixel by pixel, and the two are timed in turns.
//   node bench/paint.mjs [--build DIR] [--runs N] [--dist DIR] [--against DIR] [--shot DIR] [--slice FILE] [--views LIST] [--ink] [--modes]
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch } from '../e2e/lib/browser.mjs';
import { serveDist } from '../e2e/lib/server.mjs';

const runs = Number(process.argv[process.argv.indexOf('--runs') + 1] || 3) || 3;
const here = dirname(fileURLToPath(import.meta.url));
const option = (name) => (process.argv.includes(name) ? process.argv[process.argv.indexOf(name) + 1] : null);
const build = (dir) => execFileSync('npx', ['vite', 'build', '--config', join(here, 'paint', 'vite.config.ts'), '--outDir', dir,
  '--logLevel', 'error'], { cwd: join(here, '..'), stdio: 'inherit' });
if (option('--build')) {
  build(option('--build'));
  process.exit(0);
}
let dist = option('--dist');
const built = !dist;
if (built) {
  dist = mkdtempSync(join(tmpdir(), 'quindle-paint-page-'));
  build(dist);
}
const shot = option('--shot');
if (shot) mkdirSync(shot, { recursive: true });
const sliceFile = option('--slice');
const views = (option('--views') ?? 'treemap,sunburst,flame,bubbles').split(',');
const against = option('--against');
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)];
const browser = await launch();
const servers = [];

async function open(dir) {
  const server = await serveDist(dir);
  servers.push(server);
  const page = await browser.context.newPage();
  const query = [process.argv.includes('--ink') ? 'look=ink' : '', process.argv.includes('--modes') ? 'mode=turns' : ''].filter(Boolean);
  await page.goto(`${server.origin}/${query.length ? `?${query.join('&')}` : ''}`);
  await page.waitForFunction(() => window.__paint !== undefined);
  if (sliceFile) {
    const { width, height } = JSON.parse(readFileSync(`${sliceFile}.json`, 'utf8'));
    const bytes = readFileSync(sliceFile).toString('base64');
    const rows = await page.evaluate(({ bytes, width, height }) => window.__load(bytes, width, height), { bytes, width, height });
    console.log(`slice of ${rows} rows at ${width} x ${height}; its treemap: ${JSON.stringify(await page.evaluate(() => window.__stats?.() ?? null))}`);
  }
  // A first picture asks for the page's font faces; the timings start once they are there.
  await page.evaluate(() => window.__paint('treemap', 1, 1));
  await page.evaluate(() => document.fonts.ready);
  return page;
}

const picture = async (page, view, dpr) => {
  await page.bringToFront();
  return page.evaluate(({ view, dpr }) => {
    // A repaint: drawn from what the first paint of its layout left kept (paths, the layer of marks).
    window.__paint(view, 2, dpr);
    return document.getElementById('map').toDataURL('image/png');
  }, { view, dpr });
};

// Pixels of two pictures compared in the page: how many channel bytes differ, and by how much at most.
const compare = (page, a, b) => page.evaluate(async ({ a, b }) => {
  const pixels = async (url) => {
    const img = new Image();
    img.src = url;
    await img.decode();
    const c = new OffscreenCanvas(img.width, img.height);
    const ctx = c.getContext('2d');
    ctx.drawImage(img, 0, 0);
    return ctx.getImageData(0, 0, img.width, img.height).data;
  };
  const [x, y] = await Promise.all([pixels(a), pixels(b)]);
  if (x.length !== y.length) return { bytes: -1, most: -1 };
  let bytes = 0;
  let most = 0;
  for (let i = 0; i < x.length; i++) {
    const d = Math.abs(x[i] - y[i]);
    if (d > 0) { bytes++; if (d > most) most = d; }
  }
  return { bytes, most, of: x.length };
}, { a, b });

try {
  const pages = [{ name: 'this', page: await open(dist) }];
  if (against) pages.push({ name: 'against', page: await open(against) });
  const label = (p) => (pages.length > 1 ? ` (${p.name})` : '');
  for (const view of views) {
    for (const dpr of [1, 2]) {
      const url = await picture(pages[0].page, view, dpr);
      if (shot) writeFileSync(join(shot, `${view}@${dpr}.png`), Buffer.from(url.split(',')[1], 'base64'));
      if (against) {
        const d = await compare(pages[0].page, url, await picture(pages[1].page, view, dpr));
        console.log(`${view} at ratio ${dpr}: ${d.bytes} of ${d.of} bytes differ from the other build, by at most ${d.most}`);
      }
    }
  }
  for (const dpr of [1, 2]) {
    for (const view of views) {
      const all = pages.map(() => []);
      const least = pages.map(() => Infinity);
      // Each run lays the slice out anew: its first paint traces every shape, which are then made into kept paths
      // (in idle time in the map, timed apart here), and the repaints draw those.
      const firsts = pages.map(() => []);
      const keeps = pages.map(() => []);
      const splits = pages.map(() => []);
      // The builds in turns, so a change in the machine's load falls on both.
      for (let r = 0; r < runs; r++) {
        for (const [i, p] of pages.entries()) {
          // Only the page in front is drawn and composited as the program's window is; one behind is slower.
          await p.page.bringToFront();
          const { times: [first, ...ms], keep, split } = await p.page.evaluate(({ view, dpr }) =>
            ({ times: window.__paint(view, 21, dpr), keep: window.__lastKeep?.() ?? { paths: 0, ms: 0 },
              split: window.__firstSplit?.() ?? null }), { view, dpr });
          firsts[i].push(first);
          keeps[i].push(keep);
          if (split) splits[i].push(split);
          all[i].push(median(ms));
          least[i] = Math.min(least[i], ...ms);
        }
      }
      for (const [i, p] of pages.entries())
        console.log(`${view} at ratio ${dpr}${label(p)}: full repaint median per run ${all[i].map((x) => x.toFixed(1)).join(' ')} ms; median ${median(all[i]).toFixed(1)} ms (target < 16); least ${least[i].toFixed(1)} ms; first paint of a new layout median ${median(firsts[i]).toFixed(1)} ms; `
          + `${keeps[i][0].paths} paths kept and layers made after it in ${median(keeps[i].map((k) => k.ms)).toFixed(1)} ms (idle time in the map)`
          + (splits[i].length ? `; first paint's painter calls ${median(splits[i].map((x) => x.painting)).toFixed(1)} ms, raster ${median(splits[i].map((x) => x.raster)).toFixed(1)} ms` : ''));
    }
  }
} finally {
  await browser.close();
  for (const s of servers) await s.close();
  if (built) rmSync(dist, { recursive: true, force: true });
}
