// The commands of the duplicate finder and of similar images.
import type { MessageHandler } from "../channel";
import type * as T from "../types";
import { withOptional, type Calls } from "./calls";

export const DUPES_COMMANDS = [
  "dupes_start", "dupes_cancel", "similar_start", "similar_cancel", "image_thumb",
] as const;

export const dupesCommands = ({ call, channel }: Calls) => ({
  dupesStart: (onMessage: MessageHandler<T.DupesMessage>, root: number, options?: T.DupesOptions) =>
    call<T.DupeReport>("dupes_start", withOptional({ root }, { options, onEvent: channel(onMessage) })),
  dupesCancel: () => call<null>("dupes_cancel"),
  similarStart: (onMessage: MessageHandler<T.SimilarMessage>, roots?: string[]) =>
    call<T.SimilarReport>("similar_start", withOptional({}, { roots, onEvent: channel(onMessage) })),
  similarCancel: () => call<null>("similar_cancel"),
  imageThumb: (path: string) => call<string | null>("image_thumb", { path }),
});
