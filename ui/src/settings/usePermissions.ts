// The window's view of the platform permissions: loaded at mount and again while someone looks
// (the Permissions & System section); the `system` attention flag comes from it.
import { useCallback, useEffect, useState } from "react";
import { invoke } from "../bridge";
import { isRecord } from "../bridge/protocol";

export interface PermissionStatus {
  id: string;
  label: string;
  status: string;
  required: boolean;
  detail: string;
}

export interface PermissionsState {
  /** Null while the core reports none (or cannot). */
  list: PermissionStatus[] | null;
  pendingId: string | null;
  advance: (id: string) => Promise<void>;
}

export const PERMISSION_POLL_MS = 1_500;

const LABELS: Record<string, string> = {
  microphone: "Microphone",
  accessibility: "Accessibility",
  systemAudio: "System audio",
  inputMonitoring: "Input monitoring",
  music: "Control Music",
  spotify: "Control Spotify",
};

export function parsePermissions(answer: unknown): PermissionStatus[] | null {
  if (!Array.isArray(answer)) return null;
  return answer.filter(isRecord).flatMap((p) =>
    typeof p.id === "string" && typeof p.status === "string"
      ? [{ id: p.id, label: LABELS[p.id] ?? p.id, status: p.status, required: p.required === true, detail: typeof p.detail === "string" ? p.detail : "" }]
      : [],
  );
}

/** A required permission that is neither granted nor unavailable needs the user. */
export function needsAttention(list: readonly PermissionStatus[] | null): boolean {
  return (list ?? []).some((p) => p.required && p.status !== "granted" && p.status !== "unavailable");
}

export function usePermissions(watchActively: boolean): PermissionsState {
  const [list, setList] = useState<PermissionStatus[] | null>(null);
  const [pendingId, setPendingId] = useState<string | null>(null);

  const load = useCallback(async () => {
    try {
      setList(parsePermissions(await invoke("get_platform_permissions_status")));
    } catch {
      setList(null);
    }
  }, []);

  useEffect(() => {
    void load();
  }, [load, watchActively]);

  useEffect(() => {
    const pending = needsAttention(list) || (watchActively && (list ?? []).some((p) => p.status !== "granted" && p.status !== "unavailable"));
    if (!watchActively && !needsAttention(list)) return;
    const onFocus = () => void load();
    window.addEventListener("focus", onFocus);
    const timer = watchActively && pending ? setInterval(() => {
      if (document.visibilityState === "visible") void load();
    }, PERMISSION_POLL_MS) : undefined;
    return () => {
      window.removeEventListener("focus", onFocus);
      clearInterval(timer);
    };
  }, [watchActively, list, load]);

  const advance = useCallback(async (id: string) => {
    setPendingId(id);
    try {
      const next = parsePermissions(await invoke("request_platform_permission", { permissionId: id }));
      if (next) setList(next);
    } catch (failure) {
      console.warn("Permission request failed", failure);
    } finally {
      setPendingId(null);
    }
  }, []);

  return { list, pendingId, advance };
}
