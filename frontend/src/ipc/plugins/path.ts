// Paths service: the standard folders.
import { transport } from "../transport";

export const homeDir = () => transport.plugin<string>("path", "home_dir");
