// The main window's watch on the permission rows: refreshed when it starts, on window focus while
// watching, and every 1.5 s while something is missing that someone looks at (or a required row
// is missing at all), only while the window is visible.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../bridge";
import { needsAction, parseRows, type PermissionRow } from "./rows";

export const WATCH_POLL_MS = 1_500;

export interface PermissionPort {
  status(): Promise<unknown>;
  request(id: string): Promise<unknown>;
}

export const bridgePermissionPort: PermissionPort = {
  status: () => invoke("get_platform_permissions_status"),
  request: (permissionId) => invoke("request_platform_permission", { permissionId }),
};

export interface PermissionWatch {
  /** Null until the first answer. */
  rows: PermissionRow[] | null;
  pendingId: string | null;
  advance: (id: string) => Promise<void>;
  /** Why the last step asked for was refused (a relaunch while the user is busy), until the next one. */
  notice: string | null;
}

/** The words of a refusal the core explains; null for failures it does not. */
export function refusalText(failure: unknown): string | null {
  return typeof failure === "string" && failure.trim() ? failure.trim() : null;
}

export function usePermissionWatcher(active: boolean, port: PermissionPort = bridgePermissionPort): PermissionWatch {
  const [rows, setRows] = useState<PermissionRow[] | null>(null);
  const [pendingId, setPendingId] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const refreshing = useRef(false);

  const refresh = useCallback(async () => {
    if (refreshing.current) return;
    refreshing.current = true;
    try {
      setRows(parseRows(await port.status()));
    } catch (failure) {
      console.warn("Failed to load permissions", failure);
    } finally {
      refreshing.current = false;
    }
  }, [port]);

  useEffect(() => void refresh(), [refresh]);

  const missing = (rows ?? []).some(needsAction);
  const missingRequired = (rows ?? []).some((r) => r.required && needsAction(r));
  const watching = active || missingRequired;
  const polling = (active && missing) || missingRequired;

  useEffect(() => {
    if (!watching) return;
    if (active) void refresh();
    const onFocus = () => void refresh();
    window.addEventListener("focus", onFocus);
    const timer = polling
      ? setInterval(() => {
          if (document.visibilityState === "visible") void refresh();
        }, WATCH_POLL_MS)
      : undefined;
    return () => {
      window.removeEventListener("focus", onFocus);
      clearInterval(timer);
    };
  }, [watching, polling, active, refresh]);

  const advance = useCallback(
    async (id: string) => {
      setPendingId(id);
      setNotice(null);
      try {
        setRows(parseRows(await port.request(id)));
      } catch (failure) {
        console.warn(`Failed to advance ${id} permission`, failure);
        setNotice(refusalText(failure));
      } finally {
        setPendingId(null);
      }
    },
    [port],
  );

  return { rows, pendingId, advance, notice };
}
