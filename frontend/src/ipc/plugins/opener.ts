// Opener service: addresses within the page's granted scope, and revealing a path.
import { transport } from "../transport";

export const openUrl = (url: string) => transport.plugin<null>("opener", "open_url", { url });
export const revealItem = (path: string) => transport.plugin<null>("opener", "reveal_item_in_dir", { path });
