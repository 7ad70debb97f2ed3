// The figures of one disk add up wherever it is described: the sidebar's meter, the folder picker, Live Monitor,
// the menu-bar popover and the home donut divide a volume with a reserve for the administrator the same way (used, kept for
// the system, free). Only with QUINDLE_TESTHOST and as root: a small ext4 image with a 40 % reserve is mounted on
// a loop device the test makes and removes, and a fixture mount table names it as the only volume. With
// QUINDLE_SHOTS set to a folder, screenshots are saved there.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { watchedPage } from '../lib/browser.mjs';
import { assert, assertCleanOnHost, eventually } from '../lib/expect.mjs';
import { bytesText, hostCall, startHost } from '../lib/testhost.mjs';

const binary = process.env.QUINDLE_TESTHOST;
const shots = process.env.QUINDLE_SHOTS;
const dist = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'dist');
const MKFS = ['/usr/sbin/mkfs.ext4', '/sbin/mkfs.ext4'].find((p) => existsSync(p));

async function shoot(page, name) {
  if (!shots) return;
  await mkdir(shots, { recursive: true });
  await page.waitForTimeout(700);
  await page.screenshot({ path: join(shots, `${name}.png`) });
}


// The widths of a bar's parts as shares of the bar.
async function shares(bar, parts) {
  const whole = (await bar.boundingBox()).width;
  const out = [];
  for (const part of parts) out.push((await bar.locator(part).boundingBox()).width / whole);
  return out;
}

// A loop-mounted ext4 image with 40 % of its blocks kept for root; none when this machine cannot mount one.
const canMount = () => process.getuid?.() === 0 && MKFS !== undefined && existsSync('/dev/loop-control');

async function reserveDisk() {
  const dir = await mkdtemp(join(tmpdir(), 'quindle-reserve-'));
  const image = join(dir, 'disk.img');
  const at = join(dir, 'Reserve Disk');
  await mkdir(at);
  try {
    execFileSync('/usr/bin/truncate', ['-s', '64M', image]);
    execFileSync(MKFS, ['-q', '-F', '-m', '40', image], { stdio: 'ignore' });
    execFileSync('/usr/bin/mount', ['-o', 'loop', image, at], { stdio: 'ignore' });
  } catch {
    await rm(dir, { recursive: true, force: true });
    return null;
  }
  // Something in use, so every part of the division shows.
  await writeFile(join(at, 'photos.bin'), Buffer.alloc(12_000_000, 0x71));
  return {
    at,
    async remove() {
      execFileSync('/usr/bin/umount', [at]);
      await rm(dir, { recursive: true, force: true });
    },
  };
}

export const tests = [
  {
    name: 'a disk with a reserve: the sidebar, the folder picker, the popover and the home donut add up',
    skip: () => !binary || !existsSync(binary) || !canMount(),
    skipReason: 'needs QUINDLE_TESTHOST and root that can mount a loop device',
    async run({ context }) {
      const disk = await reserveDisk();
      assert.ok(disk, 'a loop device could be mounted');
      const mountinfo = `30 1 7:0 / ${disk.at.replaceAll(' ', '\\040')} rw,relatime - ext4 /dev/loop0 rw\n`;
      const host = await startHost(binary, dist, { '.root/proc/self/mountinfo': mountinfo }, {
        prepare: ({ home }) => ({ QUINDLE_TEST_ROOTS: JSON.stringify({ proc: join(home, '.root') }) }),
      }).catch(async (e) => {
        await disk.remove();
        throw e;
      });
      try {
        const volumes = (await hostCall(host.info, 'volumes_list')).body;
        assert.equal(volumes.length, 1);
        const [v] = volumes;
        assert.equal(v.name, 'Reserve Disk');
        const kept = v.total - v.used - v.free;
        // The native answer: used counts the file system's own blocks, free what a user may write.
        assert.ok(kept > v.total * 0.35 && kept < v.total * 0.6, `kept ${kept} of ${v.total}`);
        const keptText = `${bytesText(kept)} kept for the system`;

        const watched = await watchedPage(context, new URL(host.info.page).origin, { init: () => localStorage.setItem('vusk.onboarded', '1') });
        const { page } = watched;
        await page.setViewportSize({ width: 1280, height: 800 });
        await page.goto(host.info.page);

        const meter = page.getByRole('group', { name: `Reserve Disk: ${bytesText(v.free)} free` });
        await meter.waitFor({ timeout: 15000 });
        assert.equal(await meter.locator('.disk-meter__free').textContent(), `${bytesText(v.free)} free`);
        assert.equal(await meter.locator('.disk-meter__total').textContent(), `of ${bytesText(v.total)}`);
        assert.equal(await meter.locator('.disk-meter__kept-text').textContent(), keptText);
        await page.waitForTimeout(800);  // the bar's widths ease in
        const [used, keptShare] = await shares(meter.locator('.disk-meter__bar'), ['.disk-meter__fill', '.disk-meter__kept']);
        assert.ok(Math.abs(used - v.used / v.total) < 0.02, `the meter's used part ${used}`);
        assert.ok(Math.abs(keptShare - kept / v.total) < 0.02, `the meter's kept part ${keptShare}`);

        // The home donut: its slices are the whole disk.
        const donut = page.getByRole('img', { name: /^Reserve Disk: / }).first();
        await donut.waitFor();
        const label = await donut.getAttribute('aria-label');
        assert.match(label, new RegExp(`Kept for the system ${bytesText(kept)}`));
        assert.match(label, new RegExp(`Free ${bytesText(v.free)}`));
        await shoot(page, 'disk-home');

        // The folder picker of the space map describes the same division.
        await page.getByRole('button', { name: /Space Lens|Divuv Uzuv/ }).first().click();
        const option = page.getByText(`${bytesText(v.used)} of ${bytesText(v.total)} used and ${keptText}`);
        await option.waitFor();
        await shoot(page, 'disk-picker');

        // Live Monitor's volume rows name the kept blocks too.
        await page.getByRole('button', { name: /^My Tools/ }).first().click();
        await page.getByRole('button', { name: 'Open — Live Monitor' }).click();
        await page.getByRole('group', { name: 'Monitor shows' }).getByRole('button', { name: 'Storage' }).click();
        const row = page.getByRole('region', { name: 'Volumes' }).locator('.volume-row');
        await row.getByText(keptText).waitFor();
        await row.getByText(`${bytesText(v.free)} free of ${bytesText(v.total)}`).waitFor();
        await shoot(page, 'disk-monitor');
        await assertCleanOnHost(watched);
        await page.close();

        const popover = await watchedPage(context, new URL(host.info.page).origin);
        await popover.page.setViewportSize({ width: 380, height: 720 });
        await popover.page.goto(host.info.page.replace(/index\.html$/, 'index.html#menubar'));
        const tile = popover.page.getByRole('region', { name: 'Reserve Disk', exact: true });
        await eventually(async () => (await tile.locator('.mb-tile__figure').textContent()) === `Available: ${bytesText(v.free)}`,
          { message: 'the popover names what the user can write' });
        assert.equal(await tile.locator('.mb-tile__meta').textContent(), keptText);
        await popover.page.waitForTimeout(500);
        const [pUsed, pKept] = await shares(tile.locator('.mb-bar'), ['.mb-bar__fill', '.mb-bar__kept']);
        assert.ok(Math.abs(pUsed - v.used / v.total) < 0.02, `the popover's used part ${pUsed}`);
        assert.ok(Math.abs(pKept - kept / v.total) < 0.02, `the popover's kept part ${pKept}`);
        const head = await popover.page.locator('.mb-head__donut .hero-chart').getAttribute('aria-label');
        assert.match(head, new RegExp(`Kept for the system ${bytesText(kept)}`));
        await shoot(popover.page, 'disk-popover');
        await assertCleanOnHost(popover);
        await popover.page.close();
      } finally {
        await host.stop();
        await disk.remove();
      }
    },
  },
];
