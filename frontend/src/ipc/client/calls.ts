// What each feature's group of commands is built on: a call, a channel for streamed messages, a binary call.
import type { MessageHandler } from "../channel";

export interface Calls {
  call<R>(name: string, args?: Record<string, unknown>): Promise<R>;
  /** A channel for the call's `onEvent`; messages go to `handler`, or nowhere when none is given; `onlost` is
   * told when a message was lost on the way and the channel gave up. */
  channel<M>(handler: MessageHandler<M> | undefined, onlost?: () => void): unknown;
  binary(name: string, args?: Record<string, unknown>): Promise<ArrayBuffer>;
}

/** Adds the optional keys whose value is given; a left-out key lets the native default apply. */
export function withOptional(
  base: Record<string, unknown>,
  optional: Record<string, unknown>,
): Record<string, unknown> {
  const args = { ...base };
  for (const [key, value] of Object.entries(optional)) if (value !== undefined) args[key] = value;
  return args;
}
