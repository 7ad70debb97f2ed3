// The program's own self-update: the update store and the main window's automatic check.
import { useEffect } from 'react';
import { create } from 'zustand';

export type UpdatePhase = 'idle' | 'checking' | 'downloading' | 'ready' | 'error';
/** 'unconfigured': this build has nowhere to ask (no update address, or a host without the service). */
export type CheckAnswer = 'none' | 'downloading' | 'ready' | 'unavailable' | 'unconfigured';

// The host's refusals that mean no check can ever be made from this build, however good the connection.
const CANNOT_CHECK = [/^No update key or endpoint is configured/, /^Command plugin:updater\|\w+ not found$/];
export const CANNOT_CHECK_TEXT = 'This build of Quindle cannot check for updates: it has no update address.';
const cannotCheck = (error: unknown) => typeof error === 'string' && CANNOT_CHECK.some((p) => p.test(error));

export interface UpdateService {
  check(): Promise<{ version: string; body: string | null } | null>;
  // Reports the total length once (0 when unknown), then the bytes of each chunk.
  download(onStarted: (total: number) => void, onChunk: (bytes: number) => void): Promise<void>;
  install(): Promise<void>;
}

export interface UpdaterState {
  phase: UpdatePhase;
  version: string | null;
  notes: string | null;
  checkedAt: number | null;
  progress: number | null;
  check(): Promise<CheckAnswer>;
  restart(): Promise<void>;
}

export interface UpdaterDeps {
  service(): Promise<UpdateService | null>;
  relaunch(): Promise<void>;
  now(): number;
}

export function createUpdaterStore(deps: UpdaterDeps) {
  let kept = false;
  return create<UpdaterState>()((set, get) => ({
    phase: 'idle',
    version: null,
    notes: null,
    checkedAt: null,
    progress: null,
    async check() {
      const { phase } = get();
      if (phase === 'checking' || phase === 'downloading') return 'downloading';
      if (phase === 'ready') return 'ready';
      const service = await deps.service();
      if (!service) return 'unavailable';
      set({ phase: 'checking' });
      try {
        const found = await service.check();
        if (!found) {
          set({ phase: 'idle', checkedAt: deps.now() });
          return 'none';
        }
        set({ phase: 'downloading', version: found.version, notes: found.body ?? null, checkedAt: deps.now(),
          progress: null });
        let total = 0;
        let received = 0;
        await service.download(
          (length) => {
            total = length;
          },
          (bytes) => {
            received += bytes;
            if (total > 0) set({ progress: Math.min(1, received / total) });
          },
        );
        kept = true;
        set({ phase: 'ready', progress: 1 });
        return 'ready';
      } catch (error) {
        if (cannotCheck(error)) {
          set({ phase: 'idle' });
          return 'unconfigured';
        }
        console.error('update check failed', error);
        set({ phase: 'error', checkedAt: deps.now() });
        return 'unavailable';
      }
    },
    async restart() {
      if (!kept) return;
      const service = await deps.service();
      if (!service) return;
      try {
        await service.install();
        await deps.relaunch();
      } catch (error) {
        console.error('update install failed', error);
      }
    },
  }));
}

export const FIRST_CHECK_MS = 10_000;
export const CHECK_EVERY_MS = 86_400_000;

export function useAutoUpdateCheck(enabled: boolean, check: () => Promise<unknown>): void {
  useEffect(() => {
    if (!enabled) return;
    let every: ReturnType<typeof setInterval> | undefined;
    const first = setTimeout(() => {
      void check();
      every = setInterval(() => void check(), CHECK_EVERY_MS);
    }, FIRST_CHECK_MS);
    return () => {
      clearTimeout(first);
      clearInterval(every);
    };
  }, [enabled, check]);
}
