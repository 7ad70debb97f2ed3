// The real homes of the settings: settings.json through the key-value store service inside the shell,
// the local-storage entry "settings" outside it.
import { client, emitEvent, listenEvent, transport } from "../ipc";
import { keyValueStore } from "../ipc/services";
import { readItem, writeItem } from "../storage";
import { LOCAL_SETTINGS_KEY, SETTINGS_EVENT, SETTINGS_FILE, pickSettings, type Settings, type SettingsBackend } from "./store";

function readLocal(): Partial<Settings> {
  try {
    const text = readItem(LOCAL_SETTINGS_KEY);
    return text ? pickSettings(JSON.parse(text)) : {};
  } catch {
    return {};
  }
}

export const shellBackend: SettingsBackend = {
  inShell: true,
  async load() {
    const store = await keyValueStore();
    return store ? pickSettings(await store.entries(SETTINGS_FILE)) : {};
  },
  async save(changes) {
    const store = await keyValueStore();
    if (!store) return;
    for (const [key, value] of Object.entries(changes)) {
      try {
        await store.set(SETTINGS_FILE, key, value);
      } catch {
        // One key failing does not stop the others.
      }
    }
  },
  broadcast: (changes) => emitEvent(SETTINGS_EVENT, changes),
  subscribe: (receive) => listenEvent(SETTINGS_EVENT, (payload) => receive(pickSettings(payload))),
  menuBarSet: (enabled) => client.menuBarSet(enabled),
  loginItemSet: (enabled) => client.loginItemSet(enabled),
};

export const browserBackend: SettingsBackend = {
  inShell: false,
  load: async () => readLocal(),
  async save(changes) {
    writeItem(LOCAL_SETTINGS_KEY, JSON.stringify({ ...readLocal(), ...changes }));
  },
  broadcast: async () => {},
  async subscribe(receive) {
    if (typeof window === "undefined") return () => {};
    const onStorage = (event: StorageEvent) => {
      if (event.key !== LOCAL_SETTINGS_KEY || !event.newValue) return;
      try {
        receive(pickSettings(JSON.parse(event.newValue)));
      } catch {
        // A half-written entry from another tab is skipped; the next write carries all keys again.
      }
    };
    window.addEventListener("storage", onStorage);
    return () => window.removeEventListener("storage", onStorage);
  },
  menuBarSet: async () => null,
  loginItemSet: async () => null,
};

export const defaultBackend = (): SettingsBackend => (transport.inShell ? shellBackend : browserBackend);
