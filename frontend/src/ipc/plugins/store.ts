// Key-value store service over one JSON file of the application data folder; every set is saved at once.
import { transport } from "../transport";

export const entries = (path: string) =>
  transport.plugin<Record<string, unknown>>("store", "entries", { path, autoSave: true });
export const set = (path: string, key: string, value: unknown) =>
  transport.plugin<null>("store", "set", { path, key, value, autoSave: true });
