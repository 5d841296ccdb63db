// The Permissions section of Settings: what its subtitle says, how its rows are grouped, and what
// each row shows (glyph, guidance line, button or status word).
import { needsAction, ROW_TEXT, type PermissionRow } from "./rows";

export const CHECKING = "Checking what Sorvane can access…";

export function sectionSubtitle(rows: readonly PermissionRow[]): string {
  const missingRequired = rows.filter((r) => r.required && needsAction(r)).length;
  if (missingRequired === 1) return "Dictation needs one more permission.";
  if (missingRequired > 1) return `Dictation needs ${missingRequired} more permissions.`;
  if (rows.some(needsAction)) return "Sorvane has what it needs. Music control is optional.";
  return "Sorvane has everything it needs.";
}

export interface RowGroup {
  /** "Required" or "Optional" when both kinds are there; null otherwise. */
  label: string | null;
  rows: PermissionRow[];
}

/** Required rows first, then optional ones, each in the core's order. */
export function groupRows(rows: readonly PermissionRow[]): RowGroup[] {
  const required = rows.filter((r) => r.required);
  const optional = rows.filter((r) => !r.required);
  const both = required.length > 0 && optional.length > 0;
  return [
    { label: both ? "Required" : null, rows: required },
    { label: both ? "Optional" : null, rows: optional },
  ].filter((g) => g.rows.length > 0);
}

export type Glyph = "check" | "relaunch" | "circle" | "alert";

export function rowGlyph(row: PermissionRow): Glyph {
  if (row.status === "granted") return "check";
  if (row.status === "relaunchRequired") return "relaunch";
  if (row.status === "unavailable" || !row.required) return "circle";
  return "alert";
}

export type Tone = "ok" | "info" | "bad" | "off";

export interface Guidance {
  text: string;
  tone: Tone;
}

const SETTINGS_APP = "System Settings";

/** The line under a row's purpose, or null for none. */
export function rowGuidance(row: PermissionRow): Guidance | null {
  const tone: Tone =
    row.status === "granted" ? "ok" : row.status === "relaunchRequired" ? "info" : row.required && row.status !== "unavailable" ? "bad" : "off";
  if (row.detail) return { text: row.detail, tone };
  const text = ROW_TEXT[row.id];
  if (row.status === "denied") {
    if (text?.automation) return { text: `Turn on ${text.title} under ${text.path} in ${SETTINGS_APP}.`, tone };
    if (text) return { text: `Turn on Sorvane in ${SETTINGS_APP} under ${text.path}.`, tone };
    return { text: `Turn this on in ${SETTINGS_APP}.`, tone };
  }
  if (row.status === "relaunchRequired") return { text: "Allowed. macOS applies this after Sorvane relaunches.", tone };
  return null;
}

/** The button a row offers for its next step, or null when it shows a status word instead. */
export function rowButton(status: string): string | null {
  switch (status) {
    case "notDetermined":
      return "Allow…";
    case "denied":
      return "Open System Settings";
    case "relaunchRequired":
      return "Relaunch Sorvane";
    default:
      return null;
  }
}

export function statusWord(status: string): string {
  switch (status) {
    case "granted":
      return "Allowed";
    case "relaunchRequired":
      return "Relaunch needed";
    case "unavailable":
      return "Unavailable";
    case "denied":
      return "Off";
    default:
      return "Not allowed";
  }
}

export function rowTitle(row: PermissionRow): string {
  return ROW_TEXT[row.id]?.title ?? row.id;
}

/** A row's purpose: the table's, or the core's detail for a row the table does not know. */
export function rowPurpose(row: PermissionRow): string {
  return ROW_TEXT[row.id]?.purpose ?? row.detail;
}
