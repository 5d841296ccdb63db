// What other windows, the core and the keyboard ask of the main window's frame: open Settings (at
// a section), show the Zoviririz page, and the account gate's messages.
import { useEffect, useRef } from "react";
import { listen } from "../../bridge";
import { listenUntilStopped } from "../../bridge/client";
import { isRecord } from "../../bridge/protocol";
import { isSettingsSectionId, type SettingsSectionId } from "../../settings/sections";

/** The section an "open-settings" payload asks for: {section} names one; anything else means the last one. */
export function requestedSection(payload: unknown): SettingsSectionId | undefined {
  return isRecord(payload) && isSettingsSectionId(payload.section) ? payload.section : undefined;
}

/** Command+comma (Control+comma elsewhere) without Option or Shift. */
export function isOpenSettingsShortcut(e: Pick<KeyboardEvent, "key" | "metaKey" | "ctrlKey" | "altKey" | "shiftKey">): boolean {
  return e.key === "," && (e.metaKey || e.ctrlKey) && !e.altKey && !e.shiftKey;
}

export interface FrameRequestHandlers {
  openSettings: (section?: SettingsSectionId) => void;
  /** Closes Settings and shows the Zoviririz page. */
  showZoviririz: () => void;
}

/** Registered once for the frame's life; the handlers are read through a ref, so they may change. */
export function useFrameRequests(handlers: FrameRequestHandlers): void {
  const latest = useRef(handlers);
  latest.current = handlers;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!isOpenSettingsShortcut(e)) return;
      e.preventDefault();
      latest.current.openSettings();
    };
    window.addEventListener("keydown", onKey);
    const stops = [
      listenUntilStopped(listen, "open-settings", (e) => latest.current.openSettings(requestedSection(e.payload))),
      listenUntilStopped(listen, "open-zoviririz-settings", () => latest.current.showZoviririz()),
      listenUntilStopped(listen, "account-gate-message", (e) => {
        const p: Record<string, unknown> = isRecord(e.payload) ? e.payload : {};
        console.warn(`[AccountGate] ${String(p.reason ?? "")}: ${String(p.message ?? "")}`);
        latest.current.openSettings("details");
      }),
    ];
    return () => {
      window.removeEventListener("keydown", onKey);
      stops.forEach((stop) => stop());
    };
  }, []);
}
