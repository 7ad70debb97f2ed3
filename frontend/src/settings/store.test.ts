import { describe, expect, it, vi } from "vitest";
import { DEFAULT_SETTINGS, createSettingsStore, type Settings, type SettingsBackend, type SettingsEffects } from "./store";

function setup(stored: unknown = {}, over: Partial<SettingsBackend> = {}) {
  const file: Record<string, unknown> = { ...(stored as object) };
  let receive: (changes: Partial<Settings>) => void = () => {};
  const backend: SettingsBackend = {
    inShell: true,
    load: vi.fn(async () => ({ ...file }) as Partial<Settings>),
    save: vi.fn(async (changes) => void Object.assign(file, changes)),
    broadcast: vi.fn(async () => {}),
    subscribe: vi.fn(async (r) => {
      receive = r;
      return () => {};
    }),
    menuBarSet: vi.fn(async () => null),
    loginItemSet: vi.fn(async () => null),
    ...over,
  };
  const effects: SettingsEffects = {
    prefersReducedMotion: () => true,
    applyLook: vi.fn(),
    applyScale: vi.fn(),
    applyMotion: vi.fn(),
    applyUnits: vi.fn(),
    followAppearance: vi.fn(),
  };
  const { useSettings, initSettings } = createSettingsStore(backend, effects);
  return { useSettings, initSettings, backend, effects, file, receive: (c: Partial<Settings>) => receive(c) };
}

describe("settings store", () => {
  it("starts a fresh install with the defaults and the system's motion preference, and writes nothing", async () => {
    const { useSettings, initSettings, backend, effects } = setup();
    await initSettings();
    const state = useSettings.getState();
    const { reduceMotion: _motion, ...rest } = DEFAULT_SETTINGS;
    expect(state).toMatchObject(rest);
    expect(state.reduceMotion).toBe(true);
    expect(state.resolvedTheme).toBe("ink");
    expect(backend.save).not.toHaveBeenCalled();
    expect(effects.applyScale).toHaveBeenCalledWith(1);
    expect(effects.applyUnits).toHaveBeenCalledWith("decimal");
  });

  it("lays the stored keys over the defaults and ignores keys it does not know", async () => {
    const { useSettings, initSettings, effects } = setup({ units: "binary", textSize: "l", recoveryLimitGB: 0, stray: 1 });
    await initSettings();
    expect(useSettings.getState()).toMatchObject({ units: "binary", textSize: "l", recoveryLimitGB: 0, showHidden: true });
    expect(useSettings.getState()).not.toHaveProperty("stray");
    expect(effects.applyScale).toHaveBeenCalledWith(1.08);
  });

  it("falls back to the defaults when the stored settings cannot be read", async () => {
    const { useSettings, initSettings } = setup({}, { load: async () => Promise.reject(new Error("gone")) });
    await initSettings();
    expect(useSettings.getState().units).toBe("decimal");
  });

  it("broadcasts, then saves only the changed keys, and applies them", async () => {
    const { useSettings, initSettings, backend, effects, file } = setup();
    await initSettings();
    useSettings.getState().setUnits("binary");
    await vi.waitFor(() => expect(backend.save).toHaveBeenCalledWith({ units: "binary" }));
    expect(backend.broadcast).toHaveBeenCalledWith({ units: "binary" });
    expect((backend.broadcast as any).mock.invocationCallOrder[0]).toBeLessThan((backend.save as any).mock.invocationCallOrder[0]);
    expect(effects.applyUnits).toHaveBeenLastCalledWith("binary");
    expect(file).toEqual({ units: "binary" });
  });

  it("merges another window's change and applies it without saving again", async () => {
    const { useSettings, initSettings, backend, effects, receive } = setup();
    await initSettings();
    receive({ units: "binary", staleMinDays: 30 });
    expect(useSettings.getState()).toMatchObject({ units: "binary", staleMinDays: 30 });
    expect(effects.applyUnits).toHaveBeenLastCalledWith("binary");
    expect(backend.save).not.toHaveBeenCalled();
  });

  it("mirrors the menu-bar switch and ignores its failure", async () => {
    const { useSettings, initSettings, backend } = setup({}, { menuBarSet: vi.fn(async () => Promise.reject("no")) });
    await initSettings();
    await useSettings.getState().patch({ menuBarHelper: true });
    expect(backend.menuBarSet).toHaveBeenCalledWith(true);
    expect(useSettings.getState().menuBarHelper).toBe(true);
  });

  it("puts openAtLogin back and saves it when the system refuses", async () => {
    const { useSettings, initSettings, file } = setup({}, { loginItemSet: async () => Promise.reject({ code: "engine", message: "no" }) });
    await initSettings();
    await useSettings.getState().patch({ openAtLogin: true });
    expect(useSettings.getState().openAtLogin).toBe(false);
    expect(file.openAtLogin).toBe(false);
  });

  it("does not mirror outside the shell, and a failed save changes nothing else", async () => {
    const { useSettings, initSettings, backend } = setup({}, { inShell: false, save: async () => Promise.reject(new Error("full")) });
    await initSettings();
    await useSettings.getState().patch({ openAtLogin: true, menuBarHelper: true });
    expect(backend.loginItemSet).not.toHaveBeenCalled();
    expect(backend.menuBarSet).not.toHaveBeenCalled();
    expect(useSettings.getState().openAtLogin).toBe(true);
  });
});
