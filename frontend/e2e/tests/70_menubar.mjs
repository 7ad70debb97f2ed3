// The menu-bar popover "#menubar": against the mock engine (a junk scan and clean from its card),
// and against the test host with a fixture watch.json and battery root (health, tiles, the recommendation order,
// the footer). With QUINDLE_SHOTS set to a folder, screenshots are saved there at the popover's size.
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { watchedPage } from '../lib/browser.mjs';
import { assert, assertClean, assertCleanOnHost, eventually } from '../lib/expect.mjs';
import { hostCall, startHost } from '../lib/testhost.mjs';

const binary = process.env.QUINDLE_TESTHOST;
const dist = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'dist');
const POPOVER = { width: 380, height: 720 };

async function shoot(page, name) {
  if (process.env.QUINDLE_SHOTS) await page.screenshot({ path: join(process.env.QUINDLE_SHOTS, `${name}.png`) });
}

const cardTitle = (page) => page.locator('.mb-card__title').textContent();

export const tests = [
  {
    name: 'the popover on the mock engine: tiles, then a junk scan and clean from its card',
    async run({ context, origin }) {
      const watched = await watchedPage(context, origin);
      const { page } = watched;
      await page.setViewportSize(POPOVER);
      await page.goto(`${origin}/#menubar`);
      await page.getByRole('heading', { name: /^Computer Health:/ }).waitFor();
      for (const tile of ['Memory', 'Processor', 'Network', 'Connected drives', 'Battery'])
        await page.getByRole('region', { name: tile, exact: true }).waitFor();
      await eventually(async () => /^Busiest: /.test(await page.getByRole('region', { name: 'Processor' }).locator('.mb-tile__line').textContent()),
        { message: 'the busiest process' });
      await shoot(page, 'popover-mock');

      await page.getByRole('button', { name: 'Free Up' }).click();
      await eventually(async () => /of junk that rebuilds itself$/.test(await cardTitle(page)), { message: 'the junk found', timeout: 20000 });
      const clean = page.getByRole('button', { name: /^Clean / });
      await clean.click();
      await eventually(async () => /cleaned, verified$/.test(await cardTitle(page)), { message: 'the clean done', timeout: 20000 });
      await shoot(page, 'popover-mock-cleaned');
      assert.match(await page.locator('.mb-card__body').textContent(), /removed for good/);
      await page.getByRole('button', { name: 'Done' }).click();
      await page.getByRole('button', { name: 'Check now', exact: true }).waitFor();
      await assertClean(watched);
      await page.close();
    },
  },
];

// A watcher state with a download threat, two new login items, junk above the default threshold and updates.
const WATCH = {
  junkAt: Math.floor(Date.now() / 1000) - 3 * 3600, junkBytes: 3_400_000_000, junkAnnounced: null,
  updatesAt: null, updates: ['Zed', 'Firefox'], updatesAnnounced: [], pending: null,
  newStartup: [
    { path: '/home/u/.config/autostart/syncer.desktop', name: 'Syncer', program: '/opt/syncer/bin/syncer', system: false, seenAt: 1 },
    { path: '/etc/xdg/autostart/helper.desktop', name: 'Helper', program: '/usr/lib/helper/helperd', system: true, seenAt: 2 },
  ],
  threats: [{ path: '/home/u/Downloads/invoice.pdf.app', name: 'OSX.Dummy', seenAt: 3 }],
  downloadsSeen: [], startupKnown: [],
};
// A battery on its own, low and asking for service.
const BATTERY = { type: 'Battery', capacity: '12', status: 'Discharging', health: 'Poor', present: '1' };

// The health rule of the popover, restated for what the test host reports of this machine.
function expectedHealth(freeShare, pressure) {
  if (freeShare < 0.08) return ['Needs care', 'disk almost full'];
  if (pressure >= 4) return ['Needs care', 'memory critical'];
  if (freeShare < 0.15) return ['Fair', 'disk space is low'];
  if (pressure >= 2) return ['Fair', 'memory under pressure'];
  return ['Fair', 'battery needs service'];
}

tests.push({
  name: 'the popover on the test host: health, tiles, the recommendations in order, the footer and Escape',
  skip: () => !binary || !existsSync(binary),
  skipReason: 'QUINDLE_TESTHOST does not name the test host binary',
  async run({ context }) {
    const files = { '.data/com.quenmarrow.quindle/watch.json': JSON.stringify(WATCH) };
    for (const [name, text] of Object.entries(BATTERY)) files[`.root/sys/class/power_supply/BAT0/${name}`] = `${text}\n`;
    const host = await startHost(binary, dist, files, {
      prepare: ({ home }) => ({ XDG_DATA_HOME: join(home, '.data'), QUINDLE_TEST_ROOTS: JSON.stringify({ sys: join(home, '.root') }) }),
    });
    try {
      const { page: pageUrl } = host.info;
      const volumes = (await hostCall(host.info, 'volumes_list')).body;
      const root = volumes.find((v) => v.mountPoint === '/') ?? volumes[0];
      const freeShare = root.free / root.total;
      const pressure = (await hostCall(host.info, 'activity_now', '{"processes":false}')).body.memory.pressure;
      // A malware check a day ago: the "Check for known malware" recommendation is not due.
      const checked = Date.now() - 86_400_000;
      const watched = await watchedPage(context, new URL(pageUrl).origin, {
        init: `localStorage.setItem('quindle.history.v1', JSON.stringify([{module:'protection',kind:'threatsChecked',bytes:0,items:812,label:'Malware scan',at:${checked}}]))`,
      });
      const { page } = watched;
      await page.setViewportSize(POPOVER);
      await page.goto(pageUrl.replace(/index\.html$/, 'index.html#menubar'));

      const [label, reason] = expectedHealth(freeShare, pressure);
      await eventually(async () => (await page.locator('.mb-head__health').textContent()) === `Computer Health: ${label}`,
        { message: `the health ${label}`, timeout: 15000 });
      assert.match(await page.locator('.mb-head__sub').textContent(), new RegExp(` · ${reason}$`));
      const battery = page.getByRole('region', { name: 'Battery' });
      await battery.waitFor();
      assert.equal(await battery.locator('.mb-tile__corner').textContent(), '12%');
      assert.equal(await battery.locator('.mb-tile__meta').textContent(), 'Health: Poor');
      assert.equal(await battery.locator('.mb-bar').getAttribute('class'), 'mb-bar is-warn');
      assert.equal(await page.locator('.mb-chip').textContent(), 'Checked');
      assert.match(await page.locator('.mb-malware__line').textContent(), /^Last checked yesterday · Quindle’s own malware signatures$/);
      for (const tile of [root.name, 'Memory', 'Processor', 'Network', 'Connected drives'])
        await page.getByRole('region', { name: tile, exact: true }).waitFor();
      await shoot(page, 'popover-host');

      // The recommendations in their order, each "Later" or "It’s mine" dismissing its watcher notice.
      const steps = [
        ['Known malware: invoice.pdf.app', 'Later'],
        ['2 new login items', 'It’s mine'],
      ];
      if (freeShare < 0.15) steps.push(['You are low on disk space', null]);
      else {
        steps.push(['3.40 GB of junk that rebuilds itself', 'Later']);
        if (pressure >= 2) steps.push(['Memory is under pressure', null]);
        else steps.push(['2 app updates are available', 'Later'], ['Your computer is in good shape', null]);
      }
      for (const [title, dismiss] of steps) {
        await eventually(async () => (await cardTitle(page)) === title, { message: `the card "${title}", not "${await cardTitle(page)}"` });
        if (title === '2 new login items')
          assert.equal(await page.locator('.mb-card__body').textContent(),
            'It starts for everyone: helperd. If you did not install it, review it in Protection.');
        if (dismiss) await page.locator('.mb-card').getByRole('button', { name: dismiss, exact: true }).click();
      }
      const saved = (await hostCall(host.info, 'watch_status')).body;
      assert.equal(saved.threats.length, 0);
      assert.equal(saved.newStartup.length, 0);

      for (const name of ['Quit Quindle', 'Open Quindle', 'Settings'])
        await page.locator('.mb-foot').getByRole('button', { name, exact: true }).waitFor();
      const close = page.waitForRequest((r) => r.url().includes('/menu_bar_action') && r.postData() === '{"action":"close"}');
      await page.keyboard.press('Escape');
      await close;
      await assertCleanOnHost(watched);
      await page.close();
    } finally {
      await host.stop();
    }
  },
});
