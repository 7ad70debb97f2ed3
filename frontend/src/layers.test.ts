// The page's folders import downwards only: a piece of ui/ that reached into a feature or the frame would tie
// every screen to that feature, and the wire must never pull the mock engine into the shell's page.
import { describe, expect, it } from 'vitest';

// Every module of the page (tests and benchmarks aside), by its path below src/.
const SOURCES: Readonly<Record<string, string>> = Object.fromEntries(
  Object.entries(import.meta.glob(['./**/*.ts', './**/*.tsx', '!./**/*.test.ts', '!./**/*.test.tsx', '!./**/*.bench.ts'],
    { query: '?raw', import: 'default', eager: true }) as Record<string, string>)
    .map(([path, text]) => [path.slice(2), text]));

// The top folder below src/ that `spec`, imported by the module at `path`, lands in.
function topOf(path: string, spec: string): string {
  const parts = path.split('/').slice(0, -1);
  for (const step of spec.split('/')) {
    if (step === '..') parts.pop();
    else if (step !== '.') parts.push(step);
  }
  return parts[0] ?? '';
}

// The top folders that a module's relative imports reach, static and dynamic alike.
const reached = (path: string): string[] =>
  [...SOURCES[path].matchAll(/(?:from\s+|import\s*\(\s*|import\s+)['"](\.{1,2}\/[^'"]+)['"]/g)]
    .map((m) => topOf(path, m[1]));

describe('page layers', () => {
  it('finds the modules it checks', () => {
    expect(Object.keys(SOURCES)).toEqual(expect.arrayContaining(['ui/ModuleScreen.tsx', 'ipc/client.ts', 'app/mount.tsx']));
  });

  it.each([
    ['ui', ['app', 'window', 'features', 'mock']],
    ['ipc', ['app', 'window', 'features', 'ui', 'mock', 'settings']],
    ['format', ['app', 'window', 'features', 'ui', 'ipc', 'mock', 'settings']],
    ['storage', ['app', 'window', 'features', 'ui', 'ipc', 'mock', 'settings', 'format']],
    ['slice', ['app', 'window', 'features', 'ui', 'mock', 'settings']],
    ['settings', ['app', 'window', 'features', 'ui', 'mock']],
    ['window', ['app', 'features', 'mock']],
    ['features', ['app', 'mock']],
  ])('%s/ imports nothing from %j', (folder, forbidden) => {
    const crossings = Object.keys(SOURCES).filter((path) => path.startsWith(`${folder}/`)).flatMap((path) =>
      reached(path).filter((top) => forbidden.includes(top)).map((top) => `${path} -> ${top}/`));
    expect(crossings).toEqual([]);
  });
});
