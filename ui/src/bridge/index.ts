// The only way the front end reaches the core. Everything goes through one lazily opened
// WebSocket per page; see docs/bridge.md for the wire format.
import { BridgeClient, type CallResult, type EventHandler, type Unlisten } from "./client";
import { bridgeUrlFor, connectWebSocket } from "./socket";

export type { BridgeEvent, CallResult, EventHandler, Unlisten } from "./client";

let client: BridgeClient | null = null;

function bridge(): BridgeClient {
  client ??= new BridgeClient({ url: bridgeUrlFor(window.location), connect: connectWebSocket });
  return client;
}

/** The window label from the page address; the core does not trust it, so neither should callers for anything but choosing a view. */
export function currentWindowLabel(): string {
  return new URLSearchParams(window.location.search).get("label") ?? "";
}

/** Calls a core command; rejects with the core's error value (usually a string). */
export function invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  return bridge().invoke<T>(cmd, args);
}

/** Calls a command that takes a raw byte body (sent as one binary frame). */
export function invokeRaw<T>(
  cmd: string,
  body: Uint8Array | ArrayBuffer,
  headers: Record<string, string>,
): Promise<T> {
  return bridge().invokeRaw<T>(cmd, body, headers);
}

/** Like `invoke`, but never rejects: failures come back as text a page can show as given. */
export function call<T>(cmd: string, args?: Record<string, unknown>): Promise<CallResult<T>> {
  return bridge().call<T>(cmd, args);
}

export function listen<T>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  return bridge().listen(event, handler);
}

export function once<T>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  return bridge().once(event, handler);
}

/** Raises an event for the core and every window listening to it. */
export function emit(event: string, payload?: unknown): Promise<void> {
  return bridge().emit(event, payload);
}

/** Raises an event for one window only. */
export function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  return bridge().emit(event, payload, label);
}

declare global {
  interface Window {
    /** Set before the page loads (by a browser test's init script) to get `__sorvaneBridge`. */
    __SORVANE_BRIDGE_DEBUG__?: boolean;
    __sorvaneBridge?: {
      invoke: typeof invoke;
      call: typeof call;
      listen: typeof listen;
      once: typeof once;
      emit: typeof emit;
      emitTo: typeof emitTo;
      currentWindowLabel: typeof currentWindowLabel;
    };
  }
}

// Browser tests drive the bridge from outside the page; nothing in a normal launch sets the flag,
// and the content-security policy keeps foreign scripts from setting it.
if (typeof window !== "undefined" && window.__SORVANE_BRIDGE_DEBUG__ === true) {
  window.__sorvaneBridge = { invoke, call, listen, once, emit, emitTo, currentWindowLabel };
}
