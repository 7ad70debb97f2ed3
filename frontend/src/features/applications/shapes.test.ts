// The mock engine answers the applications commands in the native shapes, as recorded from the test host
// (e2e/tests/60_applications.mjs checks the native side against the same file).
import { describe, expect, it } from 'vitest';
import { MockEngine } from '../../mock/engine';
import * as F from '../../mock/fixtures';
import recorded from './shapes.json';

type Shape = string | Shape[] | { [key: string]: Shape };
const shapeOf = (value: unknown): Shape => {
  if (value === null) return 'null';
  if (Array.isArray(value)) return value.length ? [shapeOf(value[0])] : [];
  if (typeof value === 'object') return Object.fromEntries(Object.entries(value as object).map(([k, v]) => [k, shapeOf(v)]));
  return typeof value;
};
// Keys the engine leaves out when it has nothing for them (the mock's records never have them).
const LEFT_OUT = new Set(['identity']);
// "null" stands for any value: a field that may be null on either side.
const same = (a: Shape, b: Shape): boolean => {
  if (a === 'null' || b === 'null') return true;
  if (Array.isArray(a) || Array.isArray(b))
    return Array.isArray(a) && Array.isArray(b) && (a.length === 0 || b.length === 0 || same(a[0], b[0]));
  if (typeof a === 'object' && typeof b === 'object') {
    const ka = Object.keys(a).filter((k) => !LEFT_OUT.has(k) || k in b);
    const kb = Object.keys(b).filter((k) => !LEFT_OUT.has(k) || k in a);
    return ka.join() === kb.join() && ka.every((k) => same(a[k], b[k]));
  }
  return a === b;
};

describe('mock answers of the applications commands', () => {
  const engine = new MockEngine({ fresh: false, reopened: false, scanMs: 0, latencyMs: 0, pace: 0 });
  it.each([
    ['apps_list', {}],
    ['app_footprint', { app: F.APPS[0] }],
    ['apps_orphans', {}],
  ] as const)('%s has the native keys in the native order', async (name, args) => {
    const answer = await engine.handle(name, args);
    const native = (recorded as Record<string, Shape>)[name];
    expect(native).toBeDefined();
    expect(same(shapeOf(answer), native), JSON.stringify(shapeOf(answer))).toBe(true);
  });
});
