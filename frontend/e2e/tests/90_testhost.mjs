// Against the native loopback test host: runs only when QUINDLE_TESTHOST names its binary. The host serves the
// built page itself and injects the host object (pull: true), so everything below goes through the page's own
// transport: its calls, its long poll and its channel routing.
import { existsSync } from 'node:fs';
import { writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { watchedPage } from '../lib/browser.mjs';
import { assert, eventually } from '../lib/expect.mjs';
import { hostCall, startHost as startTestHost } from '../lib/testhost.mjs';

const binary = process.env.QUINDLE_TESTHOST;
const dist = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'dist');

// A small home folder: what a home scan of it must find.
const FIXTURE = {
  'Documents/report.txt': 40_000,
  'Documents/notes/todo.md': 3_000,
  'Pictures/cat.png': 120_000,
  'Music/song.mp3': 60_000,
  'empty.txt': 0,
};
const FIXTURE_FILES = Object.keys(FIXTURE).length;
const FIXTURE_DIRS = 4; // Documents, Documents/notes, Pictures, Music

const startHost = () => startTestHost(binary, dist, FIXTURE);

const UNITS = { B: 1, KB: 1e3, MB: 1e6, GB: 1e9, TB: 1e12, PB: 1e15, KiB: 2 ** 10, MiB: 2 ** 20, GiB: 2 ** 30,
  TiB: 2 ** 40, PiB: 2 ** 50 };

// "270.6 GB" as a number of bytes; the page rounds to three or four digits.
function bytesOf(text) {
  const match = /^([\d.,]+) ([A-Za-z]+)$/.exec(text.trim());
  assert.ok(match && UNITS[match[2]], `a byte figure: ${text}`);
  return Number(match[1].replace(/,/g, '')) * UNITS[match[2]];
}

// A refusal the page meets on the test host by design: no tree yet, a feature not in this build, or a plug-in
// service the test host does not offer. Anything else (an argument refused by a decoder above all) is a fault.
function expectedRefusal({ name, status, body }) {
  if (name === 'tree_summary') return status === 500 && body?.code === 'no_tree';
  if (name.startsWith('plugin/'))
    return status === 400 && body === `Command plugin:${name.split('/')[1]}|${name.split('/')[2]} not found`;
  return status === 500 && body?.code === 'engine' && /^This feature is not available yet: /.test(body.message);
}

export const tests = [
  {
    name: 'the page on the test host: real volumes, no tree refused, home scans streamed to done',
    skip: () => !binary || !existsSync(binary),
    skipReason: 'QUINDLE_TESTHOST does not name the test host binary',
    async run({ context }) {
      const host = await startHost();
      try {
        const { page: pageUrl, ipc } = host.info;
        const origin = new URL(pageUrl).origin;
        // No host object from the test: the host injects its own.
        const watched = await watchedPage(context, origin, { init: () => localStorage.setItem('vusk.onboarded', '1') });
        const { page } = watched;

        // What the page's own transport sends and receives on the command base, and what the browser logs.
        const calls = [];
        const answers = [];
        const pulled = [];
        const logged = [];
        page.on('request', (req) => {
          if (req.url().startsWith(`${ipc}/`)) calls.push(new URL(req.url()).pathname.slice(1));
        });
        page.on('response', async (res) => {
          if (!res.url().startsWith(`${ipc}/`)) return;
          const name = new URL(res.url()).pathname.slice(1);
          let body;
          try {
            body = await res.json();
          } catch {
            body = undefined;
          }
          if (name === '__pull' && Array.isArray(body)) pulled.push(...body);
          else answers.push({ name, status: res.status(), body });
        });
        page.on('console', (msg) => {
          // The browser asks for /favicon.ico by itself; the page never does.
          const url = msg.location().url ?? '';
          if (msg.type() === 'error' && !url.endsWith('/favicon.ico')) logged.push({ text: msg.text(), url });
        });
        const answer = (name) => answers.find((a) => a.name === name);
        const channelOf = (id) => ({
          messages: pulled.filter((f) => f.t === 'c' && f.c === id),
          end: pulled.find((f) => f.t === 'e' && f.c === id),
        });

        await page.goto(pageUrl);
        await page.getByRole('navigation', { name: 'Sections', exact: true }).waitFor();
        assert.equal(await page.evaluate(() => window.__QUINDLE_HOST__?.pull), true, 'the host injected its object');

        // The sidebar's disk meter shows the volume mounted at "/" as the native side lists it.
        const volumes = await hostCall(host.info, 'volumes_list');
        assert.equal(volumes.status, 200);
        const startup = volumes.body.find((v) => v.mountPoint === '/') ?? volumes.body[0];
        const meter = page.locator('.disk-meter[role="group"]');
        await meter.waitFor();
        assert.equal(await meter.locator('.disk-meter__name').textContent(), startup.name);
        const total = bytesOf((await meter.locator('.disk-meter__total').textContent()).replace(/^of /, ''));
        assert.ok(Math.abs(total - startup.total) <= startup.total * 0.01, `total ${total} against ${startup.total}`);
        assert.ok(answer('volumes_list')?.status === 200, 'the page listed the volumes itself');

        // At start the page asks for the current tree; the native side refuses with its no_tree object, and the
        // page falls back to the last scan (none) and stays without a summary.
        await eventually(() => answer('tree_summary') && answer('last_scan'), { message: 'the start-up queries' });
        assert.deepEqual(answer('tree_summary'),
          { name: 'tree_summary', status: 500, body: { code: 'no_tree', message: 'Nothing has been scanned yet.' } });
        assert.deepEqual(answer('last_scan').body, null);
        await page.getByRole('button', { name: /^Divuv Uzuv/ }).click();
        assert.equal(await page.locator('.map-header').count(), 0);

        // A home scan from the palette; its channel's frames come by the page's long poll.
        await page.keyboard.press('Control+k');
        const input = page.getByRole('combobox', { name: 'Go to anything' });
        await input.waitFor();
        await input.fill('scan home');
        await page.getByRole('option', { name: /^Scan Home/ }).waitFor();
        await page.keyboard.press('Enter');
        const summary = page.locator('.map-header');
        const figures = summary.locator('.map-header__meta');
        await figures.waitFor({ timeout: 20000 });
        assert.equal(await summary.locator('.map-header__title').textContent(), 'home');
        const shows = async (files, dirs) => {
          const text = await figures.textContent();
          return text.includes(` · ${files} files · ${dirs} folders`);
        };
        await eventually(() => shows(FIXTURE_FILES, FIXTURE_DIRS), { message: 'the first scan\'s figures' });

        const first = answer('scan_start');
        assert.equal(first?.status, 200);
        // The page numbers its channels from 1; this is its first.
        await eventually(() => channelOf(1).end !== undefined, { message: 'the end of the first scan channel' });
        const checkChannel = (id, scanId, files) => {
          const { messages, end } = channelOf(id);
          assert.deepEqual(messages.map((f) => f.i), messages.map((_, i) => i), 'channel indices 0, 1, 2, ...');
          assert.equal(end.i, messages.length, 'the end frame counts every message');
          assert.ok(pulled.indexOf(end) > pulled.indexOf(messages.at(-1)), 'the end frame comes last');
          const events = messages.map((f) => f.m.event);
          assert.deepEqual(events.filter((e) => e !== 'progress' && e !== 'partial'), ['done'], events.join(', '));
          assert.equal(events.at(-1), 'done');
          const done = messages.at(-1).m.data;
          assert.equal(done.scanId, scanId);
          assert.equal(done.files, files);
          assert.equal(done.dirs, FIXTURE_DIRS);
          assert.equal(done.rootPath, host.home);
        };
        checkChannel(1, first.body, FIXTURE_FILES);

        // Linux has no Full Disk Access gate, and paths shown to the user are written against the home folder.
        assert.deepEqual(await hostCall(host.info, 'fda_status'), { status: 200, body: true });
        await page.keyboard.press('Control+k');
        await input.fill('notes');
        const match = page.getByRole('option', { name: /^notes/ });
        await match.waitFor();
        assert.ok((await match.textContent()).includes('~/Documents/notes'), await match.textContent());
        await page.keyboard.press('Escape');

        // The menu's "Scan Home" arrives as an event frame by the same long poll; the second scan has its own
        // channel, and the page shows its figures, not the first scan's.
        await writeFile(join(host.home, 'Music', 'another.mp3'), Buffer.alloc(5_000, 0x71));
        const emitted = await hostCall(host.info, '__test/emit',
          JSON.stringify({ target: 'main', event: 'vusk://menu', payload: 'scan-home' }));
        assert.equal(emitted.status, 200);
        await eventually(() => channelOf(2).end !== undefined, { message: 'the end of the second scan channel', timeout: 20000 });
        assert.ok(pulled.some((f) => f.t === 'v' && f.n === 'vusk://menu' && f.p === 'scan-home'));
        checkChannel(2, first.body + 1, FIXTURE_FILES + 1);
        await eventually(() => shows(FIXTURE_FILES + 1, FIXTURE_DIRS), { message: 'the second scan\'s figures' });

        // Clean: no page error, no console error but the browser's own line for each refusal the wire answers by
        // design, no policy violation, nothing outside the page and the command base.
        await page.waitForTimeout(200);
        assert.deepEqual(watched.problems.filter((p) => !p.startsWith('console: ')), [], 'page errors');
        const refusals = answers.filter((a) => a.status !== 200);
        assert.deepEqual(refusals.filter((a) => !expectedRefusal(a)), [], 'unexpected refusals');
        // The frame's automatic update check (10 s after start) meets the updater's refusal and says so once
        // in its own line, beside the browser's; whether it fired yet depends on the run's timing.
        const ownLines = logged.filter(({ text }) =>
          /^update check failed /.test(text) && text.includes('Command plugin:updater|check not found'));
        assert.ok(ownLines.length <= 1, 'the update check says it failed at most once');
        const browserLines = logged.filter((line) => !ownLines.includes(line));
        const unexplained = browserLines.filter(({ text, url }) => !(url.startsWith(`${ipc}/`)
          && /^Failed to load resource: the server responded with a status of (400|500) /.test(text)));
        assert.deepEqual(unexplained, [], `console errors: ${JSON.stringify(unexplained)}`);
        assert.equal(browserLines.length, refusals.length, 'one browser line per refusal');
        assert.deepEqual(await watched.violations(), [], 'content-security-policy violations');
        assert.deepEqual(watched.outside.filter((url) => !url.startsWith(`${ipc}/`)), [],
          'requests outside the page origin and the command base');
        for (const name of calls) assert.match(name, /^([a-z_]+|__pull|plugin\/[a-z_]+\/[a-z_]+)$/, name);
        await page.close();
      } finally {
        await host.stop();
      }
    },
  },
];
