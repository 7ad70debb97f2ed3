// The Applications module: on the mock engine the whole flow, and on the native test host (when QUINDLE_TESTHOST
// names it) a scan of a fixture HOME, an AppImage uninstalled with its ~/.config leftover into Recovery, its undo,
// and the native answers' shapes against those the mock engine is checked with (shapes.json).
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { chmod, mkdir, utimes, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { watchedPage } from '../lib/browser.mjs';
import { assert, assertClean, eventually } from '../lib/expect.mjs';
import { hostCall, startHost } from '../lib/testhost.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const binary = process.env.QUINDLE_TESTHOST;
const dist = join(here, '..', '..', 'dist');
const shapesFile = join(here, '..', '..', 'src', 'features', 'applications', 'shapes.json');
// Screenshots for looking at, when QUINDLE_SHOTS names a folder.
const shots = process.env.QUINDLE_SHOTS;
const shoot = async (page, name) => {
  if (shots) await page.screenshot({ path: join(shots, `${name}.png`) });
};

export async function openApplications(page) {
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.getByRole('navigation', { name: 'Sections', exact: true }).waitFor();
  await page.getByRole('button', { name: /^Applications/ }).first().click();
  await page.getByRole('button', { name: /^Scan — Applications/ }).click();
  await page.getByText('App Updater').waitFor({ timeout: 30000 });
}

// The shape of a JSON value: the keys of objects in order, the first element of arrays, the type of the rest.
export function shapeOf(value) {
  if (value === null) return 'null';
  if (Array.isArray(value)) return value.length ? [shapeOf(value[0])] : [];
  if (typeof value === 'object') return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, shapeOf(v)]));
  return typeof value;
}

// Keys the engine leaves out when it has nothing for them: either side may lack them.
const LEFT_OUT = new Set(['identity']);

// True when two shapes agree; "null" stands for any value (a field that may be null).
export function sameShape(a, b) {
  if (a === 'null' || b === 'null') return true;
  if (Array.isArray(a) || Array.isArray(b))
    return Array.isArray(a) && Array.isArray(b) && (a.length === 0 || b.length === 0 || sameShape(a[0], b[0]));
  if (typeof a === 'object' && typeof b === 'object') {
    const ka = Object.keys(a).filter((k) => !LEFT_OUT.has(k) || k in b);
    const kb = Object.keys(b).filter((k) => !LEFT_OUT.has(k) || k in a);
    return ka.join() === kb.join() && ka.every((k) => sameShape(a[k], b[k]));
  }
  return a === b;
}

export const tests = [
  {
    name: 'applications on the mock engine: results, sections and an uninstall with a ticked data folder',
    async run({ context, origin }) {
      const watched = await watchedPage(context, origin, { init: () => localStorage.setItem('vusk.onboarded', '1') });
      const { page } = watched;
      await page.goto(`${origin}/`);
      await openApplications(page);
      await page.getByText('4 updates', { exact: true }).first().waitFor();
      await page.getByRole('button', { name: /^App Uninstaller/ }).click();
      // What came with the system is not listed; the note says the package manager removes it, and offers no
      // command that could only be half of one.
      await page.getByText(/^1 app that came with the system is not listed here: it is part of its base system\. The package manager removes it, with sudo apt remove and the package's name\.$/).waitFor();
      assert.equal(await page.locator('.apps-row--note').getByRole('button').count(), 0, 'no half command to copy');
      if (process.env.QUINDLE_SHOTS) await page.screenshot({ path: `${process.env.QUINDLE_SHOTS}/mock-apps-package-note.png` });
      await page.getByRole('searchbox', { name: 'Search apps' }).fill('videolan');
      await page.getByRole('checkbox', { name: 'Select VLC' }).waitFor();
      assert.equal(await page.locator('.apps-item').count(), 1, 'the bundle-id search finds VLC alone');
      await page.getByRole('button', { name: 'Show what VLC keeps' }).click();
      const line = page.locator('.footprint__line');
      await eventually(async () => /Uninstalling leaves/.test(await line.textContent()), { message: 'the footprint line' });
      await page.getByRole('checkbox', { name: 'Also remove ~/Library/Application Support/VLC' }).click();
      await page.getByRole('checkbox', { name: 'Also remove /Library/LaunchAgents/org.videolan.vlc.helper.plist' }).click();
      await eventually(async () => /Uninstalling takes all of it\.$/.test(await line.textContent()), { message: 'all of it' });
      await page.getByRole('checkbox', { name: 'Select VLC' }).click();
      await page.locator('.command-button', { hasText: 'Uninstall' }).click();
      await page.getByText('1 app uninstalled · 4 leftovers cleared').waitFor({ timeout: 20000 });
      const counts = page.getByRole('region', { name: 'Cleanup summary' }).locator('.cleanup-summary__counts');
      await eventually(async () => /Moved to Recovery [1-9]/.test(await counts.textContent()), { message: 'the summary of both runs' });
      await assertClean(watched);
      await page.close();
    },
  },
  {
    name: 'applications on the test host: an AppImage and its ~/.config folder go to Recovery and come back',
    skip: () => !binary || !existsSync(binary),
    skipReason: 'QUINDLE_TESTHOST does not name the test host binary',
    async run({ context }) {
      const host = await startAppsHost();
      try {
        const { page: pageUrl } = host.info;
        const watched = await watchedPage(context, new URL(pageUrl).origin,
          { init: () => localStorage.setItem('vusk.onboarded', '1') });
        const { page } = watched;
        await page.goto(pageUrl);
        await openApplications(page);
        if (shots) await page.waitForTimeout(4000);  // the chart's chunk paints after the page
        await shoot(page, 'host-results');
        // GIMP, no longer installed, left its settings in ~/.config: a File Leftover named by that place.
        await page.getByRole('button', { name: /^File Leftovers/ }).click();
        await page.getByRole('checkbox', { name: 'Select GIMP' }).waitFor();
        await page.getByRole('checkbox', { name: 'Select ~/.config' }).waitFor();
        await shoot(page, 'host-leftovers');
        await page.getByRole('button', { name: /^Uninstaller/ }).click();
        // The apps the user installed with apt and by hand are listed; the base system's Vim is the note's.
        await page.getByText(/^1 app that came with the system is not listed here/).waitFor();
        for (const name of ['Chromium', 'Handy', 'Viewer'])
          await page.getByRole('checkbox', { name: `Select ${name}` }).waitFor();
        assert.equal(await page.getByRole('checkbox', { name: 'Select Vim' }).count(), 0, 'the base system\'s app is not listed');
        await page.getByRole('button', { name: 'Show what Handy keeps' }).click();
        await page.locator('.footprint__path', { hasText: '~/.local/share/applications/handy.desktop' }).waitFor();
        await shoot(page, 'host-handy-footprint');
        await page.getByRole('button', { name: 'Hide what Handy keeps' }).click();
        await page.getByRole('button', { name: 'Show what Viewer keeps' }).click();
        const tick = page.getByRole('checkbox', { name: 'Also remove ~/.config/Viewer' });
        await tick.waitFor();
        await tick.click();
        await page.locator('.footprint__path', { hasText: '~/.config/autostart/viewer-tray.desktop' }).waitFor();
        await page.getByRole('checkbox', { name: 'Select Viewer' }).click();
        await shoot(page, 'host-uninstaller');
        await page.locator('.command-button', { hasText: 'Uninstall' }).click();
        await page.getByText('1 app uninstalled').waitFor({ timeout: 30000 });
        await shoot(page, 'host-done');
        assert.ok(!existsSync(host.image), 'the AppImage left its place');
        assert.ok(!existsSync(join(host.home, '.config/Viewer')), 'the ticked data folder went with it');
        assert.ok(existsSync(join(host.home, '.config/Other')), 'what is not the app stays');
        assert.ok(!existsSync(join(host.home, '.config/autostart/viewer-tray.desktop')), 'its login item went with it');

        const summary = page.getByRole('region', { name: 'Cleanup summary' });
        await summary.getByRole('button', { name: 'Undo', exact: true }).click();
        // The undo puts its items back one by one: the AppImage may be back before its data folder.
        const settings = join(host.home, '.config/Viewer/settings.ini');
        await eventually(() => existsSync(host.image) && existsSync(settings), { timeout: 20000,
          message: 'undo put the AppImage and its data folder back' });
        assert.equal(readFileSync(settings, 'utf8'), 'zoom=2\n');
        // The list is read again after the Undo: the app put back is there without a new scan.
        await page.getByRole('button', { name: 'Back to your apps' }).click();
        await page.getByRole('button', { name: /^Uninstaller/ }).click();
        await page.getByRole('checkbox', { name: 'Select Viewer' }).waitFor({ timeout: 10000 });

        // The native answers have the shapes the mock engine is checked against.
        const native = {};
        native.apps_list = (await hostCall(host.info, 'apps_list')).body;
        const viewer = native.apps_list.find((a) => a.path === host.image);
        native.app_footprint = (await hostCall(host.info, 'app_footprint', JSON.stringify({ app: viewer }))).body;
        native.apps_orphans = (await hostCall(host.info, 'apps_orphans')).body;
        const shapes = Object.fromEntries(Object.entries(native).map(([k, v]) => [k, shapeOf(v)]));
        if (process.env.QUINDLE_RECORD_SHAPES) writeFileSync(shapesFile, `${JSON.stringify(shapes, null, 2)}\n`);
        const recorded = JSON.parse(readFileSync(shapesFile, 'utf8'));
        for (const key of Object.keys(shapes))
          assert.ok(sameShape(shapes[key], recorded[key]), `the shape of ${key}: ${JSON.stringify(shapes[key])}`);
        await page.close();
      } finally {
        await host.stop();
      }
    },
  },
];

// A HOME holding an AppImage with its desktop entry, login item and ~/.config folder, a hand-made entry, and what
// apps that are gone left (GIMP's settings among them); a system root with two packaged apps in its dpkg database
// and apt's lists, an empty /proc root, and mdls and codesign absent.
async function startAppsHost() {
  const files = { '.cache/org.example.Viewer/blob': 50_000, 'Library/Caches/com.gone.Player/data': 20_000 };
  const host = await startHost(binary, dist, files, {
    async prepare({ root, home }) {
      const put = async (path, body) => {
        await mkdir(dirname(path), { recursive: true });
        await writeFile(path, body);
      };
      const image = join(home, 'Applications/Viewer-x86_64.AppImage');
      await put(image, Buffer.alloc(300_000, 0x41));
      await chmod(image, 0o755);
      await put(join(home, '.local/share/applications/org.example.Viewer.desktop'),
        `[Desktop Entry]\nType=Application\nName=Viewer\nExec=${image} %F\nX-AppImage-Version=1.2\n`);
      await put(join(home, '.config/Viewer/settings.ini'), 'zoom=2\n');
      await put(join(home, '.config/autostart/viewer-tray.desktop'),
        `[Desktop Entry]\nType=Application\nName=Viewer tray\nExec=${image} --tray\n`);
      await put(join(home, '.config/Other/keep.ini'), 'x\n');
      await put(join(home, '.config/GIMP/2.10/gimprc'), 'g'.repeat(40_000));
      // A hand-made entry for a program in a folder of its own.
      const handy = join(home, 'Tools/handy/handy');
      await put(handy, Buffer.alloc(200_000, 0x48));
      await chmod(handy, 0o755);
      await put(join(home, '.local/share/applications/handy.desktop'), `[Desktop Entry]\nType=Application\nName=Handy\nExec=${handy}\n`);
      const past = new Date(Date.now() - 5 * 86400_000);
      await utimes(join(home, 'Library/Caches/com.gone.Player'), past, past);
      await utimes(join(home, '.config/GIMP'), past, past);
      const system = join(root, 'system');
      await mkdir(join(system, 'Applications'), { recursive: true });
      await mkdir(join(root, 'proc'), { recursive: true });
      // Packaged apps: Chromium of an optional package, Vim's entry of the base system's vim-common.
      const browser = join(system, 'usr/lib/chromium/chromium');
      await put(browser, Buffer.alloc(3_000_000, 0x43));
      await chmod(browser, 0o755);
      await put(join(system, 'usr/bin/chromium'), `#!/bin/sh\nexec ${browser} "$@"\n`);
      await chmod(join(system, 'usr/bin/chromium'), 0o755);
      await put(join(system, 'usr/share/applications/chromium.desktop'),
        `[Desktop Entry]\nType=Application\nName=Chromium\nExec=${join(system, 'usr/bin/chromium')} %U\n`);
      await put(join(system, 'usr/share/applications/vim.desktop'), '[Desktop Entry]\nType=Application\nName=Vim\nExec=/usr/bin/vim %F\n');
      await put(join(system, 'var/lib/dpkg/info/chromium.list'),
        '/.\n/usr/bin/chromium\n/usr/lib/chromium/chromium\n/usr/share/applications/chromium.desktop\n');
      await put(join(system, 'var/lib/dpkg/info/vim-common.list'), '/.\n/usr/share/applications/vim.desktop\n');
      await put(join(system, 'var/lib/dpkg/status'),
        'Package: chromium\nStatus: install ok installed\nPriority: optional\nArchitecture: amd64\nVersion: 120.0-1\n\n'
        + 'Package: vim-common\nStatus: install ok installed\nPriority: important\nArchitecture: all\nVersion: 2:9.0-1\n');
      await put(join(system, 'var/lib/apt/lists/deb.example.org_dists_stable_main_binary-amd64_Packages'),
        'Package: gimp\nVersion: 2.10.34-1\nSection: graphics\nArchitecture: amd64\n');
      return {
        XDG_DATA_HOME: join(home, '.local/share'), XDG_CONFIG_HOME: join(home, '.config'),
        XDG_CACHE_HOME: join(home, '.cache'), XDG_DATA_DIRS: undefined,
        QUINDLE_TEST_ROOTS: JSON.stringify({ system, dpkg: system, proc: root }),
        QUINDLE_TEST_TOOLS: JSON.stringify({ mdls: join(root, 'none'), codesign: join(root, 'none') }),
      };
    },
  });
  return { ...host, image: join(host.home, 'Applications/Viewer-x86_64.AppImage') };
}
