import type { Connect } from "./client";

/** Adapts the browser's WebSocket to the client's transport. */
export const connectWebSocket: Connect = (url, handlers) => {
  const socket = new WebSocket(url);
  socket.binaryType = "arraybuffer";
  socket.onopen = () => handlers.open();
  socket.onmessage = (event: MessageEvent) => handlers.message(event.data);
  // A refused upgrade reports an error and then a close; only the close matters.
  socket.onclose = () => handlers.closed();
  return {
    send: (frame) => socket.send(frame),
    close: () => socket.close(),
  };
};

/**
 * The bridge address for a page the core opened: same host, window from `label`. The page holds no
 * secret: the core set the window's cookie (HttpOnly) when the page's launch token was spent, and
 * the browser sends it with the upgrade. A native window, whose cookie jar other windows share, also
 * gets its page key (`window.sorvanePageKey`, set by the window before the page runs), which goes
 * into the address.
 */
export function bridgeUrlFor(location: Pick<Location, "protocol" | "host" | "search">, pageKey?: unknown): string | null {
  const label = new URLSearchParams(location.search).get("label");
  if (!label) return null;
  const scheme = location.protocol === "https:" ? "wss:" : "ws:";
  const key = typeof pageKey === "string" && pageKey !== "" ? `&key=${encodeURIComponent(pageKey)}` : "";
  return `${scheme}//${location.host}/bridge?label=${encodeURIComponent(label)}${key}`;
}
