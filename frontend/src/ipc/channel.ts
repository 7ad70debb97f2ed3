// Per-call progress channels: messages are handed over strictly by index, early ones held back,
// and the end marker releases the channel once every message before it was delivered.
import type { Frame } from "./wire";

export type MessageHandler<M = unknown> = (message: M) => void;

export const CHANNEL_PREFIX = "__CHANNEL__:";

/**
 * How long a channel waits for a message that later ones have overtaken. The host never drops a frame, so one
 * missing this long was lost on the way (another page took it): the channel gives up rather than wait for good.
 * When the window's frames are known to have gone elsewhere (`FrameRouter.dispatch` with `afterLoss`), every
 * open channel must show it lost nothing by delivering its next message within this bound: its last message and
 * end marker may have been among them, with nothing after that would ever show the gap.
 */
export const CHANNEL_GAP_MS = 20_000;

export class Channel<M = unknown> {
  readonly id: number;
  onmessage: MessageHandler<M>;
  private next = 0;
  private end: number | null = null;
  private readonly early = new Map<number, M>();
  private readonly release: (id: number) => void;
  private readonly onlost: (() => void) | undefined;
  private gapTimer: ReturnType<typeof setTimeout> | null = null;
  private lost = false;
  private suspect = false;

  /** `onlost` is told once when a missing message is given up on; nothing is delivered after it. */
  constructor(id: number, handler: MessageHandler<M>, release: (id: number) => void, onlost?: () => void) {
    this.id = id;
    this.onmessage = handler;
    this.release = release;
    this.onlost = onlost;
  }

  /** The value sent as `onEvent`; the channel serialises to it inside an argument object. */
  get handle(): Channel<M> {
    return this;
  }

  toJSON(): string {
    return CHANNEL_PREFIX + this.id;
  }

  get closed(): boolean {
    return this.end !== null && this.next >= this.end;
  }

  receive(index: number, message: M): void {
    if (this.lost || index < this.next || this.early.has(index)) return;
    if (this.end !== null && index >= this.end) return;
    this.early.set(index, message);
    this.flush();
  }

  finish(count: number): void {
    if (this.lost || this.end !== null) return;
    this.end = count;
    for (const index of [...this.early.keys()]) if (index >= count) this.early.delete(index);
    this.flush();
  }

  /** Frames of this window went elsewhere: one of them may have been this channel's. */
  suspectLoss(): void {
    if (this.lost || this.closed) return;
    this.suspect = true;
    this.watchGap();
  }

  private flush(): void {
    const from = this.next;
    while (this.early.has(this.next)) {
      const message = this.early.get(this.next) as M;
      this.early.delete(this.next);
      this.next += 1;
      try {
        this.onmessage(message);
      } catch (error) {
        // A screen's handler failing must not stop later messages of the same channel.
        console.error(error);
      }
    }
    // The next message came after the lost frames, so none of them was this channel's.
    if (this.next > from) this.suspect = false;
    if (this.closed) this.release(this.id);
    this.watchGap();
  }

  // A message is missing while later ones wait, while the end marker counts past what was delivered, or while
  // lost frames may have held the next one.
  private watchGap(): void {
    const waiting = !this.closed &&
      (this.suspect || this.early.size > 0 || (this.end !== null && this.next < this.end));
    if (!waiting) {
      if (this.gapTimer !== null) clearTimeout(this.gapTimer);
      this.gapTimer = null;
      return;
    }
    if (this.gapTimer !== null) return;
    const missing = this.next;
    this.gapTimer = setTimeout(() => {
      this.gapTimer = null;
      if (this.lost || this.next !== missing) return this.watchGap();
      this.lost = true;
      this.early.clear();
      this.release(this.id);
      try {
        this.onlost?.();
      } catch (error) {
        console.error(error);
      }
    }, CHANNEL_GAP_MS);
  }
}

export type EventHandler = (payload: unknown) => void;

/** Routes incoming frames to channels and event listeners of this window. */
export class FrameRouter {
  private nextId = 1;
  private readonly channels = new Map<number, Channel<any>>();
  private readonly listeners = new Map<string, Set<EventHandler>>();

  createChannel<M>(handler: MessageHandler<M>, onlost?: () => void): Channel<M> {
    const channel = new Channel<M>(this.nextId++, handler, (id) => this.channels.delete(id), onlost);
    this.channels.set(channel.id, channel);
    return channel;
  }

  /** Channels that have not seen their end marker yet. */
  get openChannels(): number {
    return this.channels.size;
  }

  listen(name: string, handler: EventHandler): () => void {
    let set = this.listeners.get(name);
    if (!set) this.listeners.set(name, (set = new Set()));
    set.add(handler);
    return () => {
      set.delete(handler);
      if (set.size === 0 && this.listeners.get(name) === set) this.listeners.delete(name);
    };
  }

  /**
   * `afterLoss`: frames of this window just before these went elsewhere (the poll's sequence numbers skipped), so
   * each channel open now waits at most CHANNEL_GAP_MS for its next message.
   */
  dispatch(frames: readonly Frame[], afterLoss = false): void {
    if (afterLoss) for (const channel of [...this.channels.values()]) channel.suspectLoss();
    for (const frame of frames) {
      if (frame.t === "c") this.channels.get(frame.c)?.receive(frame.i, frame.m);
      else if (frame.t === "e") this.channels.get(frame.c)?.finish(frame.i);
      else if (frame.t === "v") {
        for (const handler of [...(this.listeners.get(frame.n) ?? [])]) {
          try {
            handler(frame.p);
          } catch (error) {
            console.error(error);
          }
        }
      }
    }
  }
}
