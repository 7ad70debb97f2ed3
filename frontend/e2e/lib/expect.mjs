// Small assertions and waits for the end-to-end tests.
import assert from 'node:assert/strict';

export { assert };

// The bound only matters when the condition never holds, so it is sized for a slow, busy machine.
export async function eventually(check, { timeout = 30000, every = 50, message = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const value = await check();
      if (value !== false) return value;
    } catch (error) {
      last = error;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${message}${last ? `: ${last.message}` : ''}`);
    await new Promise((r) => setTimeout(r, every));
  }
}

// The page stayed clean: no console errors, no policy refusals, nothing fetched from elsewhere.
export async function assertClean(watched) {
  assert.deepEqual(watched.problems, [], 'console or page errors');
  assert.deepEqual(await watched.violations(), [], 'content-security-policy violations');
  assert.deepEqual(watched.outside, [], 'requests outside the page origin');
}

// Against the test host: it refuses some start-up calls of other features by design (no tree yet, services it
// lacks), the browser logs one line for each, and it has no updater plug-in, so the frame's automatic update
// check (10 s after start) says so once. Nothing else may show up.
export async function assertCleanOnHost(watched) {
  const refusal = (p) => p.startsWith('console: Failed to load resource: ');
  const updater = (p) => p.startsWith('console: update check failed ') && p.includes('Command plugin:updater|check not found');
  assert.ok(watched.problems.filter(updater).length <= 1, 'the update check says it failed at most once');
  assert.deepEqual(watched.problems.filter((p) => !refusal(p) && !updater(p)), [], 'console or page errors');
  assert.deepEqual(await watched.violations(), [], 'content-security-policy violations');
}

// The text of every element of the screen cut short with an ellipsis that has no title of its whole text.
export const cutWithoutTitle = (page) => page.evaluate(() => [...document.querySelectorAll('.module-screen *')]
  .filter((e) => getComputedStyle(e).textOverflow === 'ellipsis' && e.scrollWidth > e.clientWidth + 1 && e.title !== e.textContent)
  .map((e) => e.textContent));
