// A window's copy of the on-device engine's status. It is refreshed on "offline-status-changed",
// on "account-session-changed" (binding the engine to whoever is signed in first) and after each
// of the window's own actions; there is no polling. A failed action is shown as the overlay's
// notice and never leaves the window busy; a failed refresh keeps the status on screen.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke, listen } from "../bridge";
import { listenUntilStopped } from "../bridge/client";
import type { Commands } from "../bridge/contract.gen";
import { DEFAULT_STATUS, type OfflineStatus } from "./status";

/** The commands the pages run through `run`. */
export type OfflineAction = "offline_start" | "offline_stop" | "offline_remove" | "offline_remove_pack" | "offline_set_keep_ready";
export type ActionArgs<K extends OfflineAction> = Commands[K]["args"];

/** What the hook reaches the core through (the bridge; tests hand in their own). */
export interface StatusPort {
  invoke: (command: string, args?: Record<string, unknown>) => Promise<unknown>;
  listen: (event: "offline-status-changed" | "account-session-changed", handler: () => void) => () => void;
}

export const bridgePort: StatusPort = {
  invoke: (command, args) => (invoke as (c: string, a?: Record<string, unknown>) => Promise<unknown>)(command, args),
  listen: (event, handler) => listenUntilStopped(listen, event, () => handler()),
};

export interface ZoviririzStatus {
  status: OfflineStatus;
  busy: boolean;
  run: <K extends OfflineAction>(command: K, args?: ActionArgs<K>) => Promise<void>;
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : typeof error === "string" ? error : JSON.stringify(error));

export function useZoviririzStatus(port: StatusPort = bridgePort): ZoviririzStatus {
  const [status, setStatus] = useState<OfflineStatus>(DEFAULT_STATUS);
  const [busy, setBusy] = useState(false);
  const live = useRef(true);
  const portRef = useRef(port);
  portRef.current = port;

  const store = useCallback((reply: unknown) => {
    if (live.current && reply !== null && typeof reply === "object") setStatus(reply as OfflineStatus);
  }, []);

  useEffect(() => {
    live.current = true;
    const p = portRef.current;
    const refresh = () => p.invoke("offline_status").then(store, () => {});
    const rebind = () =>
      p
        .invoke("has_account_session")
        .then((signedIn) => (signedIn === true ? p.invoke("offline_initialize") : null))
        .then(() => p.invoke("offline_status"))
        .then(store, () => {});
    const stops = [p.listen("offline-status-changed", () => void refresh()), p.listen("account-session-changed", () => void rebind())];
    void rebind();
    return () => {
      live.current = false;
      stops.forEach((stop) => stop());
    };
  }, [store]);

  const run = useCallback(
    async <K extends OfflineAction>(command: K, args?: ActionArgs<K>) => {
      const p = portRef.current;
      setBusy(true);
      try {
        await p.invoke(command, args as Record<string, unknown> | undefined);
        store(await p.invoke("offline_status"));
      } catch (error) {
        await p.invoke("offline_show_notice", { message: errorText(error) }).catch(() => {});
      } finally {
        if (live.current) setBusy(false);
      }
    },
    [store],
  );

  return { status, busy, run };
}
