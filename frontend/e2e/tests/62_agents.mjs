// The Coding Agents tool page: on the mock engine, and against the native test host with agent folders this test
// writes into a temporary HOME (the latter only when QUINDLE_TESTHOST names the test host binary).
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { watchedPage } from '../lib/browser.mjs';
import { startHost } from '../lib/testhost.mjs';
import { assert, assertClean, assertCleanOnHost, eventually } from '../lib/expect.mjs';

const binary = process.env.QUINDLE_TESTHOST;
const dist = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'dist');

export async function openAgents(page) {
  await page.getByRole('button', { name: /^My Tools/ }).click();
  await page.getByRole('button', { name: 'Open — Coding Agents' }).click();
  await page.getByRole('heading', { name: 'Coding Agents', level: 1 }).waitFor();
}

const status = (page) => page.locator('.agents-head__status');

// Claude Code with two sessions over two days and a settings file, Cursor with a cache and a bulky store.
const claudeLine = (day, model, output, cwd) => JSON.stringify({ cwd, timestamp: `2025-06-0${day}T10:00:00Z`,
  message: { model, usage: { input_tokens: 10, output_tokens: output, cache_read_input_tokens: 500 } } });
export const FILES = {
  '.claude/settings.json': 'x'.repeat(3000),
  '.claude/projects/-work-app/a.jsonl': `${claudeLine(1, 'claude-sonnet-4', 40, '/work/app')}\n${claudeLine(2, 'claude-opus-4', 60, '/work/app')}\n`,
  '.claude/projects/-work-lib/b.jsonl': `${claudeLine(2, 'claude-sonnet-4', 20, '/work/lib')}\n`,
  '.cursor/GPUCache/data_0': 'g'.repeat(2000),
  '.cursor/VM_BUNDLES/image': 'v'.repeat(9000),
};

const startAgentsHost = () => startHost(binary, dist,
  Object.fromEntries(Object.entries(FILES).map(([path, content]) => [path, { content, mtime: 1_700_000_000 }])),
  { prefix: 'quindle-agents-', prepare: ({ home }) => ({ XDG_CONFIG_HOME: join(home, '.config') }) });

export const tests = [
  {
    name: 'Coding Agents on the mock engine: status line, cards, the usage pane and its charts',
    async run({ context, origin }) {
      const watched = await watchedPage(context, origin, { init: () => localStorage.setItem('vusk.onboarded', '1') });
      const { page } = watched;
      await page.goto(`${origin}/`);
      await openAgents(page);
      await eventually(async () => /^Reading Claude Code, \d+ of 41 sessions…$/.test(await status(page).textContent()),
        { message: 'the progress in the status line' });
      assert.equal(await page.locator('.agent-card--placeholder').count(), 4);
      await eventually(async () => / across 4 agents · .+ is cache$/.test(await status(page).textContent()),
        { message: 'the report in the status line' });
      // The first card is open; a second opens beside it and closes again.
      const heads = page.locator('.agent-card__head');
      assert.equal(await heads.count(), 4);
      assert.equal(await heads.nth(0).getAttribute('aria-expanded'), 'true');
      await page.getByText('local-agent-mode-sessions can be rebuilt, but Quindle cannot tell').waitFor();
      await heads.nth(1).click();
      assert.equal(await heads.nth(1).getAttribute('aria-expanded'), 'true');
      await page.getByRole('button', { name: 'Show File history in the file manager' }).waitFor();
      assert.ok(await page.locator('.agent-pill[data-kind="bulky"]').count() >= 1);
      await heads.nth(1).click();
      assert.equal(await heads.nth(1).getAttribute('aria-expanded'), 'false');
      assert.ok(await page.getByRole('meter', { name: /^Claude Code, / }).count() === 1);

      await page.getByRole('radiogroup', { name: 'Agents pane' }).getByRole('radio', { name: 'Usage' }).click();
      const agent = page.getByRole('radiogroup', { name: 'Agent', exact: true });
      assert.deepEqual(await agent.getByRole('radio').allTextContents(), ['Claude Code', 'Codex']);
      await page.getByText('Charged at a fraction of fresh input').waitFor();
      assert.equal(await page.locator('.agent-days__bar').count(), 30);
      assert.deepEqual(await page.locator('.agent-split__legend li').allTextContents(),
        ['Cache read720K', 'Cache written48K', 'Output21.6K', 'Input96K']);
      assert.equal(await page.getByRole('region', { name: 'By project' }).locator('.agent-row').count(), 3);
      await agent.getByRole('radio', { name: 'Codex' }).click();
      assert.equal(await page.locator('.agent-days__bar').count(), 9);
      await page.getByText("Read from Codex's own session files on this computer.").waitFor();
      await assertClean(watched);
      await page.close();
    },
  },
  {
    name: 'Coding Agents on the test host: the native reading, reused within five minutes, read again on demand',
    skip: () => !binary || !existsSync(binary),
    skipReason: 'QUINDLE_TESTHOST does not name the test host binary',
    async run({ context }) {
      const host = await startAgentsHost();
      try {
        const { page: pageUrl, ipc } = host.info;
        const watched = await watchedPage(context, new URL(pageUrl).origin, { init: () => localStorage.setItem('vusk.onboarded', '1') });
        const { page } = watched;
        const scans = [];
        page.on('response', async (res) => {
          if (res.url().startsWith(`${ipc}/agents_scan`)) scans.push({ status: res.status(), body: await res.json() });
        });
        await page.goto(pageUrl);
        await page.getByRole('navigation', { name: 'Sections', exact: true }).waitFor();
        await openAgents(page);
        await eventually(() => scans.length === 1, { message: 'the first agents_scan', timeout: 15000 });
        const report = scans[0].body;
        assert.equal(scans[0].status, 200);
        assert.deepEqual(report.agents.map((a) => a.id), ['cursor', 'claude-code']);
        assert.equal(report.spare, 2000);
        await eventually(async () => (await status(page).textContent()) === '15 KB across 2 agents · 2 KB is cache',
          { message: 'the status line of the native report' });

        // The Cursor card is open: its places, pills and the bulky sentence.
        await page.getByText('VM_BUNDLES can be rebuilt, but Quindle cannot tell').waitFor();
        await page.getByRole('button', { name: 'Show GPUCache in the file manager' }).waitFor();
        await page.locator('.agent-card__head').nth(1).click();
        await page.getByRole('button', { name: 'Show Sessions in the file manager' }).waitFor();
        // Places are written from the home folder as "~", as every other screen writes them.
        const paths = await page.locator('.agent-place__path').allTextContents();
        assert.ok(paths.length > 0 && paths.every((p) => p.startsWith('~/')), JSON.stringify(paths));

        // Only Claude Code has usage: no agent switch; two days, so the by-day chart shows.
        await page.getByRole('radio', { name: 'Usage' }).click();
        assert.equal(await page.getByRole('radiogroup', { name: 'Agent', exact: true }).count(), 0);
        const figures = await page.locator('.agent-figure__value').allTextContents();
        assert.deepEqual(figures, ['2', '3', '120', '1.5K']);
        assert.equal(await page.locator('.agent-days__bar').count(), 2);
        assert.deepEqual(await page.locator('.agent-days__ends span').allTextContents(), ['2025-06-01', '2025-06-02']);
        assert.equal(await page.locator('.agent-days__bar').last().getAttribute('title'), '2025-06-02 · 80 out · 2 replies');
        assert.deepEqual(await page.getByRole('region', { name: 'By model' }).locator('.agent-row__name').allTextContents(),
          ['claude-sonnet-4', 'claude-opus-4']);
        assert.deepEqual(await page.getByRole('region', { name: 'By project' }).locator('.agent-row__name').allTextContents(),
          ['/work/app', '/work/lib']);

        // Opening the page again within five minutes reads nothing; "Read again" does.
        await page.getByRole('button', { name: 'My Tools' }).first().click();
        await openAgents(page);
        await page.waitForTimeout(500);
        assert.equal(scans.length, 1);
        await page.getByRole('button', { name: 'Read again' }).click();
        await eventually(() => scans.length === 2, { message: 'the second agents_scan' });
        assert.deepEqual(scans[1].body.agents, report.agents);
        await page.getByRole('button', { name: 'Read again' }).waitFor();
        assert.ok(scans.every((s) => s.status === 200));
        await assertCleanOnHost(watched);
        await page.close();
      } finally {
        await host.stop();
      }
    },
  },
];
