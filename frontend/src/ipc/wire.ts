// The host object and frame shapes of the page-to-native wire. Only src/ipc/ reads these.

/** Injected by the host before any page script runs; its presence is what `inShell` means. */
export interface QuindleHost {
  v: 1;
  /** Label of this window: "main", "settings" or "menubar". */
  window: string;
  /** Command origin, for example "ipc://localhost" or "http://127.0.0.1:40123". */
  base: string;
  key: string;
  /** Frames the host pushed before the page took over `push`. */
  queue: Frame[];
  push(frames: Frame[]): void;
  /** True when the host does not push: the page fetches frames by long poll from {base}/__pull. */
  pull?: boolean;
  /** Pull hosts: the last sequence number of this window's frames when the page was served; the first poll starts
   * after it, so frames queued for the page this one replaced never reach it. */
  after?: number;
}

export interface ChannelFrame {
  t: "c";
  c: number;
  i: number;
  m: unknown;
}

export interface EndFrame {
  t: "e";
  c: number;
  i: number;
}

export interface EventFrame {
  t: "v";
  n: string;
  p: unknown;
}

export type Frame = ChannelFrame | EndFrame | EventFrame;

/** A frame as the long poll returns it, with its sequence number. */
export type PulledFrame = Frame & { s: number };

declare global {
  interface Window {
    __QUINDLE_HOST__?: QuindleHost;
  }
}

export function hostObject(): QuindleHost | undefined {
  return typeof window === "undefined" ? undefined : window.__QUINDLE_HOST__;
}
