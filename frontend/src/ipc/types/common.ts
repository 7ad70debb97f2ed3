// The native error and the tagged progress message that every feature's records share.
export type AppErrorCode = "no_tree" | "unknown_node" | "engine" | "io";

/** The native error object every failed command rejects with. */
export interface AppError {
  code: AppErrorCode | string;
  message: string;
}

export function isAppError(value: unknown): value is AppError {
  return typeof value === "object" && value !== null && typeof (value as AppError).message === "string";
}

/** A progress message of the commands whose messages are tagged. */
export interface Tagged<E extends string, D = undefined> {
  event: E;
  data: D;
}
