// Small assertions and waits for the end-to-end tests.
import assert from 'node:assert/strict';

export { assert };

export async function eventually(check, { timeout = 5000, every = 50, message = 'condition' } = {}) {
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
