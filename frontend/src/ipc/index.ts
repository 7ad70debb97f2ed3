// The page's one way to the native side. Features import from here and never call `fetch`.
import { createClient } from "./client";
import { transport } from "./transport";

export const client = createClient(transport);

export { createClient, COMMAND_NAMES, type Client, type CommandName } from "./client";
export {
  transport,
  inShell,
  invoke,
  invokeBinary,
  createChannel,
  listenEvent,
  emitEvent,
  installMock,
  createTransport,
  toArrayBuffer,
  NO_ENGINE_MESSAGE,
  type Transport,
  type MockHandler,
  type Args,
} from "./transport";
export { Channel, CHANNEL_PREFIX, type MessageHandler, type EventHandler } from "./channel";
export {
  openExternal,
  openSite,
  openSettingsPane,
  settingsPaneOpens,
  windowAddress,
  revealPath,
  mailSupport,
  notify,
  chooseFolder,
  setWindowBackground,
  startWindowDrag,
  relaunch,
  updater,
  SITE_ORIGIN,
  SUPPORT_ADDRESS,
} from "./services";
export * from "./types";

/** A menu or tray action, payload one text ("go-cleanup", "scan-mac", ...). */
export const MENU_EVENT = "vusk://menu";
/** The watcher's whole state record, after every change. */
export const WATCH_EVENT = "watch://changed";
