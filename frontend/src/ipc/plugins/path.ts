// Paths service: the standard folders, by the directory numbers the native side answers (21 is the home folder).
import { transport } from "../transport";

const HOME_DIRECTORY = 21;

export const homeDir = () => transport.plugin<string>("path", "resolve_directory", { directory: HOME_DIRECTORY });
