import type { EventName, EventPayload, Listener, TypedListen } from "./events";
import {
  encodeRawInvoke,
  MAX_BINARY_FRAME_BYTES,
  MAX_TEXT_FRAME_BYTES,
  parseCoreFrame,
  toBytes,
  utf8Length,
  type CoreFrame,
  type PageFrame,
} from "./protocol";

export const DISCONNECTED = "bridge disconnected";
export const UNAVAILABLE = "bridge unavailable";

export interface BridgeEvent<T> {
  event: string;
  payload: T;
  /** Label of the window that raised the event, or "core". */
  source: string;
}

/**
 * Events only the core raises. A page could emit one under the same name; the core refuses that, and
 * the client believes such an event only when its source is "core".
 */
export const CORE_ONLY_EVENTS: ReadonlySet<string> = new Set([
  "account-gate-message",
  "auth-oauth-callback",
  "dev-log",
  "native-auth://state",
  "save-dialog",
  "signed-out",
  "signed_out",
  "system-did-wake",
  "window-reload",
]);

export function isCoreOnlyEvent(event: string): boolean {
  return CORE_ONLY_EVENTS.has(event) || event.startsWith("native-auth://");
}

export type EventHandler<T> = (event: BridgeEvent<T>) => void;
export type Unlisten = () => void;

export type CallResult<T> = { status: "ok"; data: T } | { status: "error"; error: string };

/** One socket as the client sees it; the browser's WebSocket is adapted in `socket.ts`. */
export interface Transport {
  send(frame: string | Uint8Array): void;
  close(): void;
}

export interface TransportHandlers {
  open(): void;
  message(data: unknown): void;
  /** Called once, whether the socket never opened or dropped later. */
  closed(): void;
}

export type Connect = (url: string, handlers: TransportHandlers) => Transport;

export interface BridgeOptions {
  /** WebSocket address, or null when the page was not opened by the core (no secret). */
  url: string | null;
  connect: Connect;
  reconnectInitialMs?: number;
  reconnectMaxMs?: number;
}

interface Outgoing {
  frame: string | Uint8Array;
  sent(): void;
  failed(reason: string): void;
}

interface PendingInvoke {
  resolve(value: unknown): void;
  reject(reason: unknown): void;
}

interface Registration {
  handler: EventHandler<unknown>;
}

export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

/**
 * Listens until the returned function is called, for listeners owned by a view or an effect: a
 * registration that completes only after that is undone at once.
 */
export function listenUntilStopped<K extends EventName>(
  listenTo: TypedListen,
  event: K,
  handler: Listener<EventPayload<K>>,
): () => void;
export function listenUntilStopped<N extends string, E>(
  listenTo: (event: N, handler: (event: E) => void) => Promise<Unlisten>,
  event: N,
  handler: (event: E) => void,
): () => void;
export function listenUntilStopped(
  listenTo: (event: never, handler: never) => Promise<Unlisten>,
  event: string,
  handler: unknown,
): () => void {
  let unlisten: Unlisten | null = null;
  let stopped = false;
  void (listenTo as (event: string, handler: unknown) => Promise<Unlisten>)(event, handler).then((u) => {
    if (stopped) u();
    else unlisten = u;
  });
  return () => {
    stopped = true;
    unlisten?.();
  };
}

function reportHandlerError(error: unknown): void {
  // Surface a failing handler without letting it starve the other handlers of the same event.
  queueMicrotask(() => {
    throw error;
  });
}

export class BridgeClient {
  private transport: Transport | null = null;
  private isOpen = false;
  private reconnectTimer: ReturnType<typeof setTimeout> | null = null;
  private failedAttempts = 0;
  private nextId = 1;
  private disposed = false;
  /** Frames waiting for the socket to open, in call order. */
  private queue: Outgoing[] = [];
  /** Every unanswered invoke, whether already sent or still queued. */
  private readonly pending = new Map<number, PendingInvoke>();
  private readonly listeners = new Map<string, Set<Registration>>();
  private readonly initialDelay: number;
  private readonly maxDelay: number;

  /** What the core said in its `hello` on the current connection. */
  hello: { label: string; version: string } | null = null;

  constructor(private readonly options: BridgeOptions) {
    this.initialDelay = options.reconnectInitialMs ?? 250;
    this.maxDelay = options.reconnectMaxMs ?? 5000;
  }

  invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    const id = this.nextId++;
    let frame: string;
    try {
      frame = JSON.stringify({ kind: "invoke", id, cmd, args } satisfies PageFrame);
    } catch (error) {
      return Promise.reject(errorText(error));
    }
    if (utf8Length(frame) > MAX_TEXT_FRAME_BYTES) {
      return Promise.reject(`arguments of ${cmd} exceed the bridge's ${MAX_TEXT_FRAME_BYTES}-byte frame limit`);
    }
    return this.sendInvoke<T>(id, frame);
  }

  invokeRaw<T>(cmd: string, body: Uint8Array | ArrayBuffer, headers: Record<string, string>): Promise<T> {
    const id = this.nextId++;
    const frame = encodeRawInvoke({ kind: "invoke", id, cmd, headers }, toBytes(body));
    if (frame.byteLength > MAX_BINARY_FRAME_BYTES) {
      return Promise.reject(`body of ${cmd} exceeds the bridge's ${MAX_BINARY_FRAME_BYTES}-byte frame limit`);
    }
    return this.sendInvoke<T>(id, frame);
  }

  async call<T>(cmd: string, args?: Record<string, unknown>): Promise<CallResult<T>> {
    try {
      return { status: "ok", data: await this.invoke<T>(cmd, args) };
    } catch (error) {
      return { status: "error", error: errorText(error) };
    }
  }

  emit(event: string, payload?: unknown, target?: string): Promise<void> {
    const frame: PageFrame = { kind: "emit", event, payload: payload ?? null };
    if (target !== undefined) frame.target = target;
    let text: string;
    try {
      text = JSON.stringify(frame);
    } catch (error) {
      return Promise.reject(errorText(error));
    }
    if (utf8Length(text) > MAX_TEXT_FRAME_BYTES) {
      return Promise.reject(`payload of ${event} exceeds the bridge's ${MAX_TEXT_FRAME_BYTES}-byte frame limit`);
    }
    return new Promise<void>((resolve, reject) => {
      this.enqueue({ frame: text, sent: resolve, failed: reject });
    });
  }

  listen<T>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
    return Promise.resolve(this.addListener(event, handler as EventHandler<unknown>));
  }

  once<T>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
    const unlisten = this.addListener(event, (e) => {
      unlisten();
      (handler as EventHandler<unknown>)(e);
    });
    return Promise.resolve(unlisten);
  }

  /** Closes the socket for good; whatever still waits fails with "bridge disconnected". */
  dispose(): void {
    this.disposed = true;
    if (this.reconnectTimer !== null) clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
    const transport = this.transport;
    this.dropConnection();
    transport?.close();
  }

  private addListener(event: string, handler: EventHandler<unknown>): Unlisten {
    const registration: Registration = { handler };
    let set = this.listeners.get(event);
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
      // While not open, nothing is sent: every open re-sends the whole listen set.
      if (this.isOpen) this.sendNow({ kind: "listen", event });
    }
    set.add(registration);
    this.ensureConnection();

    const owner = set;
    return () => {
      // Calling it twice must not take another handler's place in the count.
      if (!owner.delete(registration)) return;
      if (owner.size === 0 && this.listeners.get(event) === owner) {
        this.listeners.delete(event);
        if (this.isOpen) this.sendNow({ kind: "unlisten", event });
      }
    };
  }

  private sendInvoke<T>(id: number, frame: string | Uint8Array): Promise<T> {
    if (this.options.url === null) return Promise.reject(UNAVAILABLE);
    return new Promise<T>((resolve, reject) => {
      this.pending.set(id, { resolve: resolve as (value: unknown) => void, reject });
      // Once sent, the invoke stays pending until its reply or the socket's end.
      this.enqueue({
        frame,
        sent: () => {},
        failed: (reason) => {
          if (this.pending.delete(id)) reject(reason);
        },
      });
    });
  }

  private enqueue(item: Outgoing): void {
    if (this.options.url === null || this.disposed) {
      item.failed(this.disposed ? DISCONNECTED : UNAVAILABLE);
      return;
    }
    if (this.isOpen && this.transport) {
      this.transport.send(item.frame);
      item.sent();
      return;
    }
    this.queue.push(item);
    this.ensureConnection();
  }

  private sendNow(frame: PageFrame): void {
    this.transport?.send(JSON.stringify(frame));
  }

  private ensureConnection(): void {
    // A scheduled reconnect keeps its backoff; the queue simply waits for it.
    if (this.transport || this.reconnectTimer !== null || this.disposed) return;
    const url = this.options.url;
    if (url === null) return;

    // Callbacks from a socket we already gave up on (or from inside connect itself) are stale.
    let transport: Transport | null = null;
    const current = () => transport !== null && transport === this.transport;
    const handlers: TransportHandlers = {
      open: () => {
        if (current()) this.onOpen();
      },
      message: (data) => {
        if (!current() || typeof data !== "string") return;
        const frame = parseCoreFrame(data);
        if (frame) this.onFrame(frame);
      },
      closed: () => {
        if (current()) this.onClosed();
      },
    };
    try {
      transport = this.options.connect(url, handlers);
    } catch {
      transport = null;
    }
    this.transport = transport;
    if (!transport) this.onClosed();
  }

  private onOpen(): void {
    this.isOpen = true;
    for (const event of this.listeners.keys()) this.sendNow({ kind: "listen", event });
    const queued = this.queue;
    this.queue = [];
    for (const item of queued) {
      this.transport!.send(item.frame);
      item.sent();
    }
  }

  private onFrame(frame: CoreFrame): void {
    switch (frame.kind) {
      case "hello":
        this.hello = { label: frame.label, version: frame.version };
        // Only a connection the core actually accepted ends the backoff.
        this.failedAttempts = 0;
        return;
      case "reply": {
        const pending = this.pending.get(frame.id);
        if (!pending) return;
        this.pending.delete(frame.id);
        if (frame.ok) pending.resolve(frame.data);
        else pending.reject(frame.error);
        return;
      }
      case "event": {
        const set = this.listeners.get(frame.event);
        if (!set) return;
        // A frame without a source is from nobody in particular, never from the core.
        const source = typeof frame.source === "string" ? frame.source : "";
        if (isCoreOnlyEvent(frame.event) && source !== "core") return;
        const event: BridgeEvent<unknown> = { event: frame.event, payload: frame.payload, source };
        // Copy first: a handler may unlisten (once) or listen while we iterate.
        for (const registration of [...set]) {
          try {
            registration.handler(event);
          } catch (error) {
            reportHandlerError(error);
          }
        }
        return;
      }
    }
  }

  private dropConnection(): void {
    this.transport = null;
    this.isOpen = false;
    this.hello = null;
    const queued = this.queue;
    this.queue = [];
    const pending = [...this.pending.values()];
    this.pending.clear();
    for (const item of queued) item.failed(DISCONNECTED);
    for (const invoke of pending) invoke.reject(DISCONNECTED);
  }

  private onClosed(): void {
    this.dropConnection();
    if (this.disposed) return;
    const delay = Math.min(this.maxDelay, this.initialDelay * 2 ** this.failedAttempts);
    this.failedAttempts++;
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = null;
      this.ensureConnection();
    }, delay);
  }
}
