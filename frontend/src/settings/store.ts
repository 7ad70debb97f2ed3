// The user's settings: one store per window, saved to settings.json through the key-value store service
// (local storage outside the shell) and kept equal across windows by the settings-changed event.
import { create } from "zustand";
import { setUnits, type Units } from "../format/format";
import { applyGlassPalette } from "./vocabulary";

export type Theme = "system" | "paper" | "ink";
export type TextSize = "s" | "m" | "l";
export type AutoCare = "off" | "daily" | "weekly" | "monthly";

export interface Settings {
  theme: Theme;
  textSize: TextSize;
  reduceMotion: boolean;
  units: Units;
  showHidden: boolean;
  autoSnapshot: boolean;
  openAtLogin: boolean;
  menuBarHelper: boolean;
  notifications: boolean;
  autoUpdate: boolean;
  largeMediaBytes: number;
  staleMinBytes: number;
  staleMinDays: number;
  exclusions: string[];
  cleanupIgnore: string[];
  crossVolumes: boolean;
  deleteImmediately: boolean;
  recoveryDays: number;
  recoveryLimitGB: number;
  autoCare: AutoCare;
  junkNotifyGB: number;
  watchStartup: boolean;
  watchDownloads: boolean;
}

export const DEFAULT_SETTINGS: Readonly<Settings> = Object.freeze({
  theme: "system",
  textSize: "m",
  reduceMotion: false,
  units: "decimal",
  showHidden: true,
  autoSnapshot: true,
  openAtLogin: false,
  menuBarHelper: false,
  notifications: true,
  autoUpdate: true,
  largeMediaBytes: 100_000_000,
  staleMinBytes: 25_000_000,
  staleMinDays: 365,
  exclusions: [],
  cleanupIgnore: [],
  crossVolumes: false,
  deleteImmediately: false,
  recoveryDays: 7,
  recoveryLimitGB: 25,
  autoCare: "weekly",
  junkNotifyGB: 2,
  watchStartup: true,
  watchDownloads: true,
} satisfies Settings);

const SETTING_KEYS = Object.keys(DEFAULT_SETTINGS) as (keyof Settings)[];

export const TEXT_SCALE: Record<TextSize, number> = { s: 0.93, m: 1, l: 1.08 };

export const SETTINGS_EVENT = "vusk:settings-changed";
export const SETTINGS_FILE = "settings.json";
export const LOCAL_SETTINGS_KEY = "settings";

export interface SettingsState extends Settings {
  /** The look in use; never saved. Every window uses the glass look, which is "ink". */
  resolvedTheme: "paper" | "ink";
  setTheme(theme: Theme): void;
  setTextSize(size: TextSize): void;
  setReduceMotion(on: boolean): void;
  setUnits(units: Units): void;
  patch(changes: Partial<Settings>): Promise<void>;
}

/** Where settings are read and written, and how windows tell each other; swapped in tests. */
export interface SettingsBackend {
  inShell: boolean;
  load(): Promise<Partial<Settings>>;
  save(changes: Partial<Settings>): Promise<void>;
  broadcast(changes: Partial<Settings>): Promise<void>;
  /** Calls `receive` with keys another window (or this one) changed. */
  subscribe(receive: (changes: Partial<Settings>) => void): Promise<() => void>;
  menuBarSet(enabled: boolean): Promise<unknown>;
  loginItemSet(enabled: boolean): Promise<unknown>;
}

/** What applying a setting changes outside the store: the document, the window, the formatters. */
export interface SettingsEffects {
  prefersReducedMotion(): boolean;
  applyLook(): void;
  applyScale(scale: number): void;
  applyMotion(reduce: boolean): void;
  applyUnits(units: Units): void;
  /** Calls `changed` when the system's light or dark appearance changes. */
  followAppearance(changed: () => void): void;
}

/** Keeps only known keys, so a stray entry of the file never reaches the store. */
export function pickSettings(value: unknown): Partial<Settings> {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return {};
  const out: Record<string, unknown> = {};
  for (const key of SETTING_KEYS) if (key in value) out[key] = (value as Record<string, unknown>)[key];
  return out as Partial<Settings>;
}

export function createSettingsStore(backend: SettingsBackend, effects: SettingsEffects) {
  const applyChanged = (changes: Partial<Settings>) => {
    if (changes.theme !== undefined) effects.applyLook();
    if (changes.textSize !== undefined) effects.applyScale(TEXT_SCALE[changes.textSize] ?? 1);
    if (changes.reduceMotion !== undefined) effects.applyMotion(changes.reduceMotion);
    if (changes.units !== undefined) effects.applyUnits(changes.units);
  };

  const persist = async (changes: Partial<Settings>) => {
    try {
      await backend.broadcast(changes);
    } catch {
      // Another window then sees the change at its next start.
    }
    try {
      await backend.save(changes);
    } catch {
      // A failed save loses only this save.
    }
  };

  const store = create<SettingsState>()((set, get) => {
    const setOne = <K extends keyof Settings>(key: K, value: Settings[K]) => {
      const changes = { [key]: value } as Partial<Settings>;
      set(changes);
      applyChanged(changes);
      void persist(changes);
    };
    return {
      ...structuredClone(DEFAULT_SETTINGS as Settings),
      resolvedTheme: "ink",
      setTheme: (theme) => setOne("theme", theme),
      setTextSize: (size) => setOne("textSize", size),
      setReduceMotion: (on) => setOne("reduceMotion", on),
      setUnits: (units) => setOne("units", units),
      async patch(changes) {
        const picked = pickSettings(changes);
        set(picked);
        applyChanged({ textSize: picked.textSize, reduceMotion: picked.reduceMotion, units: picked.units });
        await persist(picked);
        if (!backend.inShell) return;
        if (picked.menuBarHelper !== undefined) {
          try {
            await backend.menuBarSet(picked.menuBarHelper);
          } catch {
            // The menu-bar item follows the file at the next start.
          }
        }
        if (picked.openAtLogin !== undefined) {
          try {
            await backend.loginItemSet(picked.openAtLogin);
          } catch {
            // The system refused: the switch shows what is really registered.
            const back = { openAtLogin: !picked.openAtLogin };
            if (get().openAtLogin === picked.openAtLogin) set(back);
            await persist(back);
          }
        }
      },
    };
  });

  let started: Promise<void> | null = null;
  const init = () =>
    (started ??= (async () => {
      let stored: Partial<Settings> = {};
      try {
        stored = pickSettings(await backend.load());
      } catch {
        stored = {};
      }
      const chosen: Partial<Settings> = {
        theme: stored.theme ?? "system",
        textSize: stored.textSize ?? "m",
        reduceMotion: stored.reduceMotion ?? effects.prefersReducedMotion(),
        units: stored.units ?? "decimal",
      };
      store.setState({ ...structuredClone(DEFAULT_SETTINGS as Settings), ...stored, ...chosen, resolvedTheme: "ink" });
      const state = store.getState();
      effects.applyLook();
      effects.applyScale(TEXT_SCALE[state.textSize] ?? 1);
      effects.applyMotion(state.reduceMotion);
      effects.applyUnits(state.units);
      effects.followAppearance(() => {
        if (store.getState().theme === "system") effects.applyLook();
      });
      try {
        await backend.subscribe((received) => {
          const changes = pickSettings(received);
          store.setState(changes);
          applyChanged({ theme: changes.theme, textSize: changes.textSize, reduceMotion: changes.reduceMotion, units: changes.units });
        });
      } catch {
        // Without the event this window keeps its own copy until it restarts.
      }
    })());

  return { useSettings: store, initSettings: init };
}

/** The document side of applying settings, for the page itself. */
export function documentEffects(setBackground: (colour: string) => Promise<void>): SettingsEffects {
  const root = typeof document === "undefined" ? null : document.documentElement;
  const media = (query: string) => (typeof matchMedia === "undefined" ? null : matchMedia(query));
  return {
    prefersReducedMotion: () => media("(prefers-reduced-motion: reduce)")?.matches ?? false,
    applyLook() {
      applyGlassPalette();
      if (!root) return;
      root.setAttribute("data-theme", "glass");
      const settingsWindow = typeof location !== "undefined" && location.hash === "#settings";
      void setBackground(settingsWindow ? "#15122b" : "#0b0820");
    },
    applyScale(scale) {
      if (!root) return;
      root.style.setProperty("--ui-scale", String(scale));
      root.style.fontSize = `${16 * scale}px`;
    },
    applyMotion(reduce) {
      root?.setAttribute("data-reduce-motion", reduce ? "true" : "false");
    },
    applyUnits: setUnits,
    followAppearance(changed) {
      media("(prefers-color-scheme: dark)")?.addEventListener?.("change", changed);
    },
  };
}
