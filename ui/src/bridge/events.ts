// The names and payloads of the events a window hears: those the core raises (the generated
// contract's `Events`) and those the windows raise for each other (`PageEvents`).
import type { BridgeEvent, Unlisten } from "./client";
import type { Events } from "./contract.gen";
import type { PageEvents } from "./pageEvents";

export type EventName = keyof Events | keyof PageEvents;
/** What an event carries. */
export type EventPayload<K extends EventName> = K extends keyof Events ? Events[K] : K extends keyof PageEvents ? PageEvents[K] : never;

/**
 * A handler of one event. Checked both ways (a method's parameter), so a handler that reads the
 * payload as `unknown` and checks it, as handlers of what other windows send do, fits every event.
 */
export type Listener<T> = { handle(event: BridgeEvent<T>): void }["handle"];

/** The bridge's `listen`: the handler gets the payload its event's contract names. */
export type TypedListen = <K extends EventName>(event: K, handler: Listener<EventPayload<K>>) => Promise<Unlisten>;

/** The bridge's `emit`: the payload its event's contract names (null for none). */
export type EmitPort = <K extends EventName>(event: K, payload: EventPayload<K>) => Promise<void>;

/** A listen for code that forwards the names it is given and reads payloads itself. */
export type ListenPort = (event: EventName, handler: Listener<unknown>) => Promise<Unlisten>;
