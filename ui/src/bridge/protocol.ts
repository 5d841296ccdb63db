// Frames exchanged with the core over the page's one WebSocket (see docs/bridge.md).

export type CoreFrame =
  | { kind: "hello"; label: string; version: string }
  | { kind: "reply"; id: number; ok: true; data?: unknown }
  | { kind: "reply"; id: number; ok: false; error?: unknown }
  | { kind: "event"; event: string; payload?: unknown; source: string };

export type PageFrame =
  | { kind: "invoke"; id: number; cmd: string; args: Record<string, unknown> }
  | { kind: "listen" | "unlisten"; event: string }
  | { kind: "emit"; event: string; payload: unknown; target?: string };

export interface RawInvokeHeader {
  kind: "invoke";
  id: number;
  cmd: string;
  headers: Record<string, string>;
}

// The core closes the whole connection on an oversized frame, which would fail every other call in
// flight; checking here lets the one offending call fail alone.
// The largest call is an account operation, whose body may be 2 MiB of JSON.
export const MAX_TEXT_FRAME_BYTES = 4 * 1024 * 1024;
export const MAX_BINARY_FRAME_BYTES = 64 * 1024 * 1024;

const utf8 = new TextEncoder();

export function utf8Length(text: string): number {
  return utf8.encode(text).byteLength;
}

export function toBytes(body: Uint8Array | ArrayBuffer): Uint8Array {
  // Respect the view's window: a subarray shares a larger buffer.
  return ArrayBuffer.isView(body)
    ? new Uint8Array(body.buffer, body.byteOffset, body.byteLength)
    : new Uint8Array(body);
}

/** Binary invoke frame: u32 big-endian header length, UTF-8 JSON header, body bytes. */
export function encodeRawInvoke(header: RawInvokeHeader, body: Uint8Array): Uint8Array {
  const json = utf8.encode(JSON.stringify(header));
  const frame = new Uint8Array(4 + json.byteLength + body.byteLength);
  new DataView(frame.buffer).setUint32(0, json.byteLength, false);
  frame.set(json, 4);
  frame.set(body, 4 + json.byteLength);
  return frame;
}

/** A plain object: not null, not an array. */
export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** Returns null for anything that is not a well-formed core frame; such frames are ignored. */
export function parseCoreFrame(text: string): CoreFrame | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isRecord(value)) return null;
  switch (value.kind) {
    case "hello":
      return typeof value.label === "string" && typeof value.version === "string"
        ? (value as CoreFrame)
        : null;
    case "reply":
      return typeof value.id === "number" && typeof value.ok === "boolean" ? (value as CoreFrame) : null;
    case "event":
      return typeof value.event === "string" ? (value as CoreFrame) : null;
    default:
      return null;
  }
}
