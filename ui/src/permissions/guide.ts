// The permission guide's checks: once a second while it shows, the permission's row and whether
// System Settings still runs decide whether the guide is done, waits, or closes itself.
import type { PermissionRow } from "./rows";

export const GUIDE_CHECK_MS = 1_000;
export const GUIDE_DONE_CLOSE_MS = 1_500;
/** Checks in a row without System Settings after which the guide closes. */
export const GUIDE_GONE_CHECKS = 2;

export interface GuideCheck {
  done: boolean;
  /** Consecutive checks that found System Settings not running. */
  goneChecks: number;
}

export type GuideVerdict = "done" | "close" | "wait";

/** The next state after one check, and what to do about it. A done guide stays done. */
export function afterCheck(state: GuideCheck, id: string, rows: readonly PermissionRow[], settingsOpen: boolean): [GuideCheck, GuideVerdict] {
  if (state.done) return [state, "wait"];
  const row = rows.find((r) => r.id === id);
  if (row && (row.status === "granted" || row.status === "relaunchRequired")) return [{ done: true, goneChecks: 0 }, "done"];
  const goneChecks = settingsOpen ? 0 : state.goneChecks + 1;
  return [{ done: false, goneChecks }, goneChecks >= GUIDE_GONE_CHECKS ? "close" : "wait"];
}
