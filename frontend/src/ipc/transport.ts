// Carries calls, channels and events: to the native side inside the shell, to the mock engine outside.
// The only module besides bridge.ts that knows the host object.
import { Channel, FrameRouter, type EventHandler, type MessageHandler } from "./channel";
import { hostObject, type Frame, type QuindleHost } from "./wire";
import type { Fetch } from "./bridge";
import type { Exchange } from "./exchange";

export type Args = Record<string, unknown>;
export type MockHandler = (name: string, args: Args | undefined) => unknown;

export const NO_ENGINE_MESSAGE =
  "Quindle is running without its engine. Start the desktop build with `make run` to use real data.";

export interface Transport {
  readonly inShell: boolean;
  invoke<T = unknown>(name: string, args?: Args): Promise<T>;
  invokeBinary(name: string, args?: Args): Promise<ArrayBuffer>;
  /** `onlost`: the channel gave up on a message lost on the way (pull hosts only; see CHANNEL_GAP_MS). */
  createChannel<M = unknown>(handler: MessageHandler<M>, onlost?: () => void): Channel<M>;
  listenEvent(name: string, handler: EventHandler): Promise<() => void>;
  /** Sends an event to every window (inside the shell; outside it does nothing). */
  emitEvent(name: string, payload: unknown): Promise<void>;
  /** One plug-in operation; outside the shell it rejects like a call without an engine. */
  plugin<T = unknown>(service: string, op: string, args?: Args): Promise<T>;
  installMock(handler: MockHandler): void;
}

/** A buffer unchanged; a view as a copy of exactly its bytes; an array of numbers as new bytes. */
export function toArrayBuffer(value: unknown): ArrayBuffer {
  if (value instanceof ArrayBuffer) return value;
  if (ArrayBuffer.isView(value)) {
    const bytes = new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    return bytes.slice().buffer;
  }
  if (Array.isArray(value)) return Uint8Array.from(value as number[]).buffer;
  throw { code: "engine", message: "The engine answered with something that is not a view slice." };
}

export interface TransportOptions {
  host?: QuindleHost;
  fetchImpl?: Fetch;
  /** Where the loopback host's requests go; by default a worker's, over `fetchImpl` when one is given. */
  exchange?: Exchange;
}

export function createTransport(options: TransportOptions = {}): Transport {
  const host = options.host;
  const fetchImpl: Fetch = options.fetchImpl ?? ((input, init) => fetch(input, init));
  const router = new FrameRouter();
  let mock: MockHandler | null = null;
  let bridge: Promise<typeof import("./bridge")> | null = null;
  let bridgeLoaded: typeof import("./bridge") | null = null;
  let exchange = options.exchange;
  const loadBridge = () => (bridge ??= import("./bridge").then((b) => {
    if (host?.pull && !exchange && !options.fetchImpl) exchange = b.loopbackExchange(fetchImpl);
    return (bridgeLoaded = b);
  }));

  if (host) takeFrames(host, router, fetchImpl, loadBridge, () => exchange);

  const noEngine = () => Promise.reject({ code: "engine", message: NO_ENGINE_MESSAGE });

  const invoke = async <T>(name: string, args?: Args): Promise<T> => {
    if (host) {
      // Once the bridge is there, the request leaves within this call, not a turn later: a call made just before
      // the page renders a whole screen is then answered while it renders, instead of being sent after it.
      const { post } = bridgeLoaded ?? (await loadBridge());
      return (await post(host, name, args, fetchImpl, exchange)) as T;
    }
    if (!mock) return noEngine();
    return (await mock(name, args)) as T;
  };

  return {
    inShell: host !== undefined,
    invoke,
    async invokeBinary(name, args) {
      return toArrayBuffer(await invoke(name, args));
    },
    createChannel<M>(handler: MessageHandler<M>, onlost?: () => void) {
      // Outside the shell the mock calls `onmessage` itself, so nothing needs routing.
      return host ? router.createChannel(handler, onlost) : new Channel<M>(0, handler, () => {});
    },
    async listenEvent(name, handler) {
      return host ? router.listen(name, handler) : () => {};
    },
    async emitEvent(name, payload) {
      if (!host) return;
      const { post } = await loadBridge();
      await post(host, "plugin/event/emit", { event: name, payload }, fetchImpl, exchange);
    },
    async plugin<T>(service: string, op: string, args?: Args) {
      if (!host) return noEngine();
      const { post } = await loadBridge();
      return (await post(host, `plugin/${service}/${op}`, args, fetchImpl, exchange)) as T;
    },
    installMock(handler) {
      mock = handler;
    },
  };
}

// The next drawn frame; a hidden page draws none, so a timer stands in.
const nextFrame = (): Promise<void> => new Promise((resolve) => {
  const timer = setTimeout(resolve, 50);
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => { clearTimeout(timer); resolve(); });
});

/** A busy channel's polls at most this often: each poll costs the page a request and a parse. */
export const BUSY_POLL_GAP_MS = 100;

/**
 * The pause after a poll that brought frames: the next drawn frame and at least `gapMs`. A run that reports every
 * item then arrives in a few polls a second, each drawn once, instead of a poll and a redraw every frame.
 */
export function settleAfter(frame: () => Promise<void>, gapMs: number,
  sleep: (ms: number) => Promise<void> = (ms) => new Promise((resolve) => setTimeout(resolve, ms))): () => Promise<void> {
  return () => Promise.all([frame(), sleep(gapMs)]).then(() => undefined);
}

/** Takes over the host's `push` (draining what it queued meanwhile), or starts the long poll. */
function takeFrames(
  host: QuindleHost,
  router: FrameRouter,
  fetchImpl: Fetch,
  loadBridge: () => Promise<typeof import("./bridge")>,
  exchange: () => Exchange | undefined,
): void {
  const deliver = (frames: Frame[], afterLoss = false) => router.dispatch(frames, afterLoss);
  if (host.pull) {
    void loadBridge().then(({ pullLoop }) => pullLoop(host, { fetchImpl, exchange: exchange(), deliver, settle: settleAfter(nextFrame, BUSY_POLL_GAP_MS) }));
    return;
  }
  const queued = host.queue.splice(0, host.queue.length);
  host.push = (frames: Frame[]) => deliver(frames);
  deliver(queued);
}

/** The page's one transport, bound to this window's host object when there is one. */
export const transport: Transport = createTransport({ host: hostObject() });
export const inShell = transport.inShell;
export const invoke = transport.invoke;
export const invokeBinary = transport.invokeBinary.bind(transport);
export const createChannel = transport.createChannel.bind(transport) as Transport["createChannel"];
export const listenEvent = transport.listenEvent.bind(transport);
export const emitEvent = transport.emitEvent.bind(transport);
export const installMock = transport.installMock.bind(transport);
