// The Permissions section of Settings: what its subtitle says, how its rows are grouped, and what
// each row shows (glyph, guidance line, button or status word).
import { desktopWords, type DesktopWords } from "../platform/desktopWords";
import { needsAction, rowText, type PermissionRow } from "./rows";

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

/**
 * Why a row is off where no settings pane can turn it on (Linux): the microphone needs a source
 * from the sound server, the other rows an X11 display.
 */
export function offOnThisDesktop(row: PermissionRow): string {
  return row.id === "microphone"
    ? "Connect a microphone, or check that the sound server is running, then check again."
    : "This needs an X11 display, which this session doesn’t have.";
}

/** What "relaunchRequired" means on this desktop. */
export const relaunchGuidance = (words: DesktopWords = desktopWords()) =>
  words.system === "macOS" ? "Allowed. macOS applies this after Sorvane relaunches." : "Allowed. Sorvane applies this once it relaunches.";

/** The line under a row's purpose, or null for none. */
export function rowGuidance(row: PermissionRow, words: DesktopWords = desktopWords()): Guidance | null {
  const tone: Tone =
    row.status === "granted" ? "ok" : row.status === "relaunchRequired" ? "info" : row.required && row.status !== "unavailable" ? "bad" : "off";
  if (row.detail) return { text: row.detail, tone };
  const text = rowText(row.id, words);
  if (row.status === "denied") {
    if (words.system !== "macOS") return { text: offOnThisDesktop(row), tone };
    if (text?.automation) return { text: `Turn on ${text.title} under ${text.path} in ${SETTINGS_APP}.`, tone };
    if (text) return { text: `Turn on Sorvane in ${SETTINGS_APP} under ${text.path}.`, tone };
    return { text: `Turn this on in ${SETTINGS_APP}.`, tone };
  }
  if (row.status === "relaunchRequired") return { text: relaunchGuidance(words), tone };
  return null;
}

/** The button a row offers for its next step, or null when it shows a status word instead. */
export function rowButton(status: string, words: DesktopWords = desktopWords()): string | null {
  switch (status) {
    case "notDetermined":
      return "Allow…";
    case "denied":
      return words.system === "macOS" ? "Open System Settings" : "Check again";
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

export function rowTitle(row: PermissionRow, words: DesktopWords = desktopWords()): string {
  return rowText(row.id, words)?.title ?? row.id;
}

/** A row's purpose: the table's, or the core's detail for a row the table does not know. */
export function rowPurpose(row: PermissionRow, words: DesktopWords = desktopWords()): string {
  return rowText(row.id, words)?.purpose ?? row.detail;
}
