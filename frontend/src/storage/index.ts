// The window's local storage, guarded: absent (a worker, a test), refused (a locked-down profile) or full, it
// reads as nothing and a write is dropped, so no screen fails over a remembered choice.

/** The storage itself, or null where the page may not use it. */
export function localStore(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export function readItem(key: string): string | null {
  try {
    return localStore()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Writes `value`; false when the storage refused it (absent, denied or full). */
export function writeItem(key: string, value: string): boolean {
  const store = localStore();
  if (!store) return false;
  try {
    store.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}
