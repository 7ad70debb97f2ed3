// The mock engine's duplicate, similar and thumbnail answers have the native answers' keys, in order, with the
// same types (testdata/native_answers.json, written from the test host by e2e/capture_clutter.mjs).
import { describe, expect, it } from 'vitest';
import { createClient } from '../../ipc/client';
import { createTransport } from '../../ipc/transport';
import type { ScanMessage, TreeSummary } from '../../ipc/types';
import { MockEngine } from '../../mock/engine';
import native from './testdata/native_answers.json';

function setup() {
  const engine = new MockEngine({ fresh: false, reopened: false, scanMs: 0, latencyMs: 0, pace: 0 });
  const transport = createTransport({});
  transport.installMock((name, args) => engine.handle(name, args));
  return createClient(transport);
}

// Every key path with its type; arrays by their first element; null matches any type (optional fields).
function shape(value: unknown, path = '$', out: string[] = []): string[] {
  if (Array.isArray(value)) {
    if (value.length > 0) shape(value[0], `${path}[]`, out);
  } else if (value !== null && typeof value === 'object') {
    out.push(`${path} {${Object.keys(value).join(',')}}`);
    for (const [k, v] of Object.entries(value)) shape(v, `${path}.${k}`, out);
  } else if (value !== null) {
    out.push(`${path}: ${typeof value}`);
  }
  return out;
}

// The same object keys in the same order everywhere, and the same type wherever both sides hold a value.
const sameShape = (mock: unknown, real: unknown) => {
  const m = shape(mock), n = shape(real);
  const keys = (lines: string[]) => new Set(lines.filter((l) => l.includes('{')));
  expect(keys(m)).toEqual(keys(n));
  const types = (lines: string[]) => new Map(lines.filter((l) => !l.includes('{')).map((l) => l.split(': ') as [string, string]));
  const tm = types(m);
  for (const [path, type] of types(n)) if (tm.has(path)) expect(tm.get(path), path).toBe(type);
};

describe('mock answers in the native shapes', () => {
  it('dupes_start, similar_start and image_thumb', async () => {
    const client = setup();
    const summary = await new Promise<TreeSummary>((resolve) =>
      client.scanStart({ kind: 'home' }, (m: ScanMessage) => m.event === 'done' && resolve(m.data), { exclusions: [], crossVolumes: false }));
    const dupes = await client.dupesStart(() => {}, summary.root);
    sameShape(dupes, native.dupes_start);
    const similar = await client.similarStart(() => {});
    sameShape(similar, native.similar_start);
    // The mock draws its stand-in as SVG; both are data URLs, and a file that is no picture is null.
    expect(await client.imageThumb(similar.groups[0].files[0].path)).toMatch(/^data:image\/[a-z+]+;base64,/);
    expect(native.image_thumb).toMatch(/^data:image\/jpeg;base64,/);
    expect(await client.imageThumb('/Users/you/notes.txt')).toBeNull();
  });
});
