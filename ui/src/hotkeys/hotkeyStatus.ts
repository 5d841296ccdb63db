// What the core has really registered for each hotkey role ("hotkey_status", kept current by
// "hotkey-status-changed"): a hotkey the desktop refused is never shown as ready. Every page that
// names a hotkey (Settings, Home, the first-run screen, the Assistant's follow-up hint) reads it
// through useHotkeyStatus and words a refusal through hotkeyIssue.
//
//   const status = useHotkeyStatus();
//   const issue = hotkeyIssue(status, "dictation");   // null when the hotkey works
//   issue?.reason;                                    // "taken by Openbox (ShowMenu)"
import { useEffect, useState } from "react";
import { invoke, listen, type CommandAnswer } from "../bridge";
import { listenUntilStopped } from "../bridge/client";
import type { HotkeyRole } from "./hotkeys";

export type HotkeyStatus = CommandAnswer<"hotkey_status">[number];

/** A role whose hotkey does not work: the one asked for, why not, and what works in its place. */
export interface HotkeyIssue {
  role: HotkeyRole;
  hotkey: string;
  reason: string;
  /** The hotkey that works for the role instead (its default), or null when none does. */
  inEffect: string | null;
}

/** The role's issue; null while the status is unknown or the hotkey is active. */
export function hotkeyIssue(statuses: readonly HotkeyStatus[] | null, role: HotkeyRole): HotkeyIssue | null {
  const status = statuses?.find((s) => s.role === role);
  if (!status || status.active) return null;
  return { role, hotkey: status.hotkey, reason: status.reason ?? "not registered", inEffect: status.inEffect };
}

/** The core's statuses, asked once and followed; null until the first answer. */
export function useHotkeyStatus(): HotkeyStatus[] | null {
  const [statuses, setStatuses] = useState<HotkeyStatus[] | null>(null);
  useEffect(() => {
    let live = true;
    const stop = listenUntilStopped(listen, "hotkey-status-changed", (e) => {
      if (live) setStatuses(e.payload);
    });
    invoke("hotkey_status").then(
      (answer) => {
        // An announcement heard meanwhile is as new as the answer: either will do.
        if (live) setStatuses((now) => now ?? answer);
      },
      () => {},
    );
    return () => {
      live = false;
      stop();
    };
  }, []);
  return statuses;
}
