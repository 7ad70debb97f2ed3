// Dialogs service: the folder picker and message boxes.
import { transport } from "../transport";

export interface OpenOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
}

/** Resolves to the chosen path (or paths with `multiple`), or null when the user cancelled. */
export const open = (options: OpenOptions) => transport.plugin<string | string[] | null>("dialog", "open", { ...options });
export const message = (text: string, title?: string, kind?: "info" | "warning" | "error") =>
  transport.plugin<null>("dialog", "message", { message: text, title, kind });
