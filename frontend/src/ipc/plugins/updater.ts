// Self-update service for the program itself.
import { transport } from "../transport";

export interface UpdateInfo {
  version: string;
  date: string | null;
  body: string | null;
}

/** Whether this build has an update address to ask; asks nothing over the network. */
export const configured = () => transport.plugin<boolean>("updater", "configured");
/** Null when the program is up to date. */
export const check = () => transport.plugin<UpdateInfo | null>("updater", "check");
export const download = () => transport.plugin<null>("updater", "download");
export const install = () => transport.plugin<null>("updater", "install");
export const downloadAndInstall = () => transport.plugin<null>("updater", "download_and_install");
