// The only way the front end reaches the core. Everything goes through one lazily opened
// WebSocket per page; see docs/bridge.md for the wire format.
import { BridgeClient, type CallResult, type EventHandler, type Unlisten } from "./client";
import type { Commands } from "./contract.gen";
import type { EventName, EventPayload, Listener } from "./events";
import { bridgeUrlFor, connectWebSocket } from "./socket";

export type { BridgeEvent, CallResult, EventHandler, Unlisten } from "./client";
export type { AccountCode, Commands, Events } from "./contract.gen";
export type { PageEvents } from "./pageEvents";
export type { EmitPort, EventName, EventPayload, Listener, ListenPort, TypedListen } from "./events";
export { accountCodes } from "./contract.gen";

/** A command of the core, as the generated contract (contract.gen.ts) lists it. */
export type CommandName = keyof Commands;
/** The argument object of a command: camelCase keys, optional ones may be left out. */
export type CommandArgs<K extends CommandName> = Commands[K]["args"];
/** What a command answers on success. */
export type CommandAnswer<K extends CommandName> = Commands[K]["answer"];
/** Commands that take a raw byte body instead of an argument object (see `invokeRaw`). */
export type RawCommandName = { [K in CommandName]: [CommandArgs<K>] extends [never] ? K : never }[CommandName];
/** The argument object may be left out when the command has no required key. */
export type ArgsParameter<K extends CommandName> = [CommandArgs<K>] extends [never]
  ? [args: never]
  : Record<string, never> extends CommandArgs<K>
    ? [args?: CommandArgs<K>]
    : [args: CommandArgs<K>];
/** An extension command of the host ("plugin:<extension>|<command>"); not part of the contract. */
export type PluginCommand = `plugin:${string}|${string}`;

let client: BridgeClient | null = null;

function bridge(): BridgeClient {
  client ??= new BridgeClient({
    url: bridgeUrlFor(window.location, (window as { sorvanePageKey?: unknown }).sorvanePageKey),
    connect: connectWebSocket,
  });
  return client;
}

/** The window label from the page address; the core does not trust it, so neither should callers for anything but choosing a view. */
export function currentWindowLabel(): string {
  return new URLSearchParams(window.location.search).get("label") ?? "";
}

/**
 * Calls a core command; rejects with the core's error value (usually a string). The name, the
 * argument object and the answer are checked against the generated contract:
 *
 *   const items = await invoke("recent_list");        // the recent entries
 *   await invoke("recent_copy", { id: items[0].id });
 */
export function invoke<K extends CommandName>(cmd: K, ...args: ArgsParameter<K>): Promise<CommandAnswer<K>> {
  return bridge().invoke<CommandAnswer<K>>(cmd, args[0] as Record<string, unknown> | undefined);
}

/** Calls a host extension command ("plugin:window|start_dragging"); its answer is unchecked. */
export function invokePlugin<T = unknown>(cmd: PluginCommand, args?: Record<string, unknown>): Promise<T> {
  return bridge().invoke<T>(cmd, args);
}

/** Calls a command that takes a raw byte body (sent as one binary frame). */
export function invokeRaw<K extends RawCommandName>(
  cmd: K,
  body: Uint8Array | ArrayBuffer,
  headers: Record<string, string>,
): Promise<CommandAnswer<K>> {
  return bridge().invokeRaw<CommandAnswer<K>>(cmd, body, headers);
}

/** Like `invoke`, but never rejects: failures come back as text a page can show as given. */
export function call<K extends CommandName>(cmd: K, ...args: ArgsParameter<K>): Promise<CallResult<CommandAnswer<K>>> {
  return bridge().call<CommandAnswer<K>>(cmd, args[0] as Record<string, unknown> | undefined);
}

// Browser tests also reach names outside the contract (unknown ones, extension commands).
function invokeAny<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  return bridge().invoke<T>(cmd, args);
}

function callAny<T>(cmd: string, args?: Record<string, unknown>): Promise<CallResult<T>> {
  return bridge().call<T>(cmd, args);
}

/** Hears an event; the handler gets the payload its contract names. */
export function listen<K extends EventName>(event: K, handler: Listener<EventPayload<K>>): Promise<Unlisten> {
  return bridge().listen(event, handler);
}

export function once<K extends EventName>(event: K, handler: Listener<EventPayload<K>>): Promise<Unlisten> {
  return bridge().once(event, handler);
}

/** Raises an event for the core and every window listening to it. */
export function emit<K extends EventName>(event: K, payload: EventPayload<K>): Promise<void> {
  return bridge().emit(event, payload);
}

/** Raises an event for one window only. */
export function emitTo<K extends EventName>(label: string, event: K, payload: EventPayload<K>): Promise<void> {
  return bridge().emit(event, payload, label);
}

// Browser tests raise and hear any name.
function listenAny<T>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  return bridge().listen(event, handler);
}

function emitAny(event: string, payload?: unknown): Promise<void> {
  return bridge().emit(event, payload);
}

declare global {
  interface Window {
    /** Set before the page loads (by a browser test's init script) to get `__sorvaneBridge`. */
    __SORVANE_BRIDGE_DEBUG__?: boolean;
    __sorvaneBridge?: {
      invoke: typeof invokeAny;
      call: typeof callAny;
      listen: typeof listenAny;
      once: typeof listenAny;
      emit: typeof emitAny;
      emitTo: (label: string, event: string, payload?: unknown) => Promise<void>;
      currentWindowLabel: typeof currentWindowLabel;
    };
  }
}

// Browser tests drive the bridge from outside the page; nothing in a normal launch sets the flag,
// and the content-security policy keeps foreign scripts from setting it.
if (typeof window !== "undefined" && window.__SORVANE_BRIDGE_DEBUG__ === true) {
  window.__sorvaneBridge = {
    invoke: invokeAny,
    call: callAny,
    listen: listenAny,
    once: (event, handler) => bridge().once(event, handler),
    emit: emitAny,
    emitTo: (label, event, payload) => bridge().emit(event, payload, label),
    currentWindowLabel,
  };
}
