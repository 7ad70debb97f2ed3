import { afterEach, describe, expect, it, vi } from 'vitest';
import { localStore, readItem, writeItem } from '.';

const denied = () => {
  throw new DOMException('The operation is insecure.', 'SecurityError');
};

function memory(): Storage {
  const items = new Map<string, string>();
  return {
    get length() { return items.size; },
    clear: () => items.clear(),
    key: (i: number) => [...items.keys()][i] ?? null,
    getItem: (k: string) => items.get(k) ?? null,
    setItem: (k: string, v: string) => void items.set(k, v),
    removeItem: (k: string) => void items.delete(k),
  };
}

describe('guarded local storage', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('reads back what it wrote when the storage works', () => {
    vi.stubGlobal('localStorage', memory());
    expect(writeItem('quindle.test', 'storage')).toBe(true);
    expect(readItem('quindle.test')).toBe('storage');
    expect(readItem('quindle.other')).toBeNull();
  });

  it.each([
    ['no storage at all', () => vi.stubGlobal('localStorage', undefined)],
    ['access to it denied', () => Object.defineProperty(globalThis, 'localStorage', { get: denied, configurable: true })],
    ['every read and write refused', () => vi.stubGlobal('localStorage', { ...memory(), getItem: denied, setItem: denied })],
  ])('with %s, reads nothing and drops writes without throwing', (_what, arrange) => {
    arrange();
    expect(() => readItem('quindle.test')).not.toThrow();
    expect(readItem('quindle.test')).toBeNull();
    expect(writeItem('quindle.test', 'x')).toBe(false);
    Reflect.deleteProperty(globalThis, 'localStorage');
  });

  it('reports a full storage as a refused write', () => {
    vi.stubGlobal('localStorage', { ...memory(), setItem: () => { throw new DOMException('full', 'QuotaExceededError'); } });
    expect(writeItem('quindle.test', 'x')).toBe(false);
    expect(localStore()).not.toBeNull();
  });
});
