// Installs the mock engine as the transport's answer to every call; loaded only outside the shell.
import { installMock } from "../ipc/transport";
import { localStore } from "../storage";
import { MockEngine, readSwitches } from "./engine";

export { MockEngine, readSwitches, type MockSwitches } from "./engine";
export { encodeSlice, type SliceRow } from "./slice_writer";

export function installMockEngine(): MockEngine {
  const engine = new MockEngine(readSwitches(localStore()));
  installMock((name, args) => engine.handle(name, args));
  return engine;
}
