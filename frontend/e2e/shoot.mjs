// Takes screenshots of the main screens into e2e/shots/ (for looking at, not for comparing).
import { mkdir } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { launch, watchedPage } from './lib/browser.mjs';
import { serveDist } from './lib/server.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const out = join(here, 'shots');
await mkdir(out, { recursive: true });
const server = await serveDist(join(here, '..', 'dist'));
const browser = await launch();
const onboarded = () => localStorage.setItem('vusk.onboarded', '1');
const shots = [
  ['onboarding', '/', null, async () => {}],
  ['smartcare', '/', onboarded, async () => {}],
  ['tools', '/', onboarded, async (p) => p.getByRole('button', { name: /My Tools/ }).click()],
  ['palette', '/', onboarded, async (p) => { await p.keyboard.press('Control+k'); await p.keyboard.type('sc'); }],
  ['shortcuts', '/', onboarded, async (p) => p.keyboard.press('?')],
  ['spacelens', '/', onboarded, async (p) => p.getByRole('button', { name: /Divuv Uzuv/ }).first().click()],
  ['settings', '/#settings', null, async () => {}],
  ['settings-cleanup', '/#settings', null, async (p) => p.getByRole('button', { name: 'Cleanup' }).click()],
];
for (const [name, path, init, act] of shots) {
  const { page, problems } = await watchedPage(browser.context, server.origin, { init });
  await page.goto(server.origin + path);
  await page.waitForTimeout(700);
  await act(page);
  await page.waitForTimeout(900);
  await page.screenshot({ path: join(out, `${name}.png`) });
  if (problems.length) console.log(name, problems);
  await page.close();
}
await browser.close();
await server.close();
