// The user's home folder, asked of the native side once per window, so every path shown can be written
// with "~" (`homeRelative` without it only knows the macOS form).
import { useCallback } from 'react';
import { create } from 'zustand';
import { homeRelative } from '../format';
import { client } from '../ipc';

interface HomeState {
  home: string | null;
}

export const useHome = create<HomeState>()(() => ({ home: null }));

let asked = false;
export function loadHome(): void {
  if (asked) return;
  asked = true;
  client.homeDir().then(
    (home) => useHome.setState({ home }),
    () => {
      asked = false;
    },
  );
}

/** `homeRelative` against the loaded home folder. */
export const tildePath = (path: string): string => homeRelative(path, useHome.getState().home);

/** The same, re-rendering once the home folder is known. */
export function useTildePath(): (path: string) => string {
  const home = useHome((s) => s.home);
  // One function while the home folder stays, so rows drawn with it need not draw again.
  return useCallback((path: string) => homeRelative(path, home), [home]);
}
