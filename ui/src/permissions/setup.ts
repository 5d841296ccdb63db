// The first-run setup: which required permission to ask for next, and how the step counter reads.
import { needsAction, type PermissionRow } from "./rows";

export const SETUP_HOLD_MS = 1_000;

/** The id of the first required row that needs action, or null when every one is settled. */
export function setupStepId(rows: readonly PermissionRow[]): string | null {
  return rows.find((r) => r.required && needsAction(r))?.id ?? null;
}

/** "Step 2 of 3" among all required rows, or null with only one required row. */
export function stepCounter(rows: readonly PermissionRow[], id: string): string | null {
  const required = rows.filter((r) => r.required);
  if (required.length <= 1) return null;
  return `Step ${required.findIndex((r) => r.id === id) + 1} of ${required.length}`;
}

/** Whether the setup should take over the window: a required row needs action. */
export const setupWanted = (rows: readonly PermissionRow[] | null) => rows !== null && setupStepId(rows) !== null;

// The hotkey as key caps, drawn as the Shortcuts section draws them.
export { keyCaps } from "../hotkeys/hotkeys";
