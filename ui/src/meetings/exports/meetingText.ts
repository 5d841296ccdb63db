// How a meeting's pieces read as text, the same on the Meetings page and in every export: clock
// times, speaker names, speaker runs, the single-voice rule and the dates of the headers.
//
//   clockTime(3725)                  // "1:02:05"
//   speakerName(meeting, "s2")       // "Ana", or "Speaker 2" while unnamed, "Speaker ?" when unknown
//   speakerRuns(meeting.turns)       // consecutive turns of one speaker, in order
import type { CommandAnswer } from "../../bridge";
import { plainMarkup } from "../markup";

/** A meeting as `meeting_get` answers it. */
export type MeetingDetail = CommandAnswer<"meeting_get">;
export type MeetingSummary = NonNullable<MeetingDetail["summary"]>;
export type MeetingTurn = MeetingDetail["turns"][number];
/** What the exports read of a meeting. */
export type ExportMeeting = Pick<MeetingDetail, "title" | "createdAtMs" | "durationSeconds" | "speakers" | "turns" | "summary">;

/** Minutes and two-digit seconds, with hours in front from one hour on ("0:05", "12:40", "1:02:03"). */
export function clockTime(seconds: number): string {
  const s = Number.isFinite(seconds) ? Math.max(0, Math.floor(seconds)) : 0;
  const two = (n: number) => String(n).padStart(2, "0");
  if (s < 3600) return `${Math.floor(s / 60)}:${two(s % 60)}`;
  return `${Math.floor(s / 3600)}:${two(Math.floor(s / 60) % 60)}:${two(s % 60)}`;
}

/** The speaker's trimmed name; else "Speaker " and the speaker's position from 1, or "?" for an id not in the meeting. */
export function speakerName(meeting: Pick<ExportMeeting, "speakers">, id: string): string {
  const index = meeting.speakers.findIndex((s) => s.id === id);
  if (index < 0) return "Speaker ?";
  const name = meeting.speakers[index]!.name?.trim() ?? "";
  return name !== "" ? name : `Speaker ${index + 1}`;
}

/** At most one speaker and nobody named: the transcript is written without names. */
export function isSingleVoice(meeting: Pick<ExportMeeting, "speakers">): boolean {
  return meeting.speakers.length <= 1 && meeting.speakers.every((s) => (s.name?.trim() ?? "") === "");
}

export interface SpeakerRun {
  speakerId: string;
  turns: MeetingTurn[];
}

/** The turns in order, cut where the speaker changes. */
export function speakerRuns(turns: readonly MeetingTurn[]): SpeakerRun[] {
  const runs: SpeakerRun[] = [];
  for (const turn of turns) {
    const last = runs[runs.length - 1];
    if (last && last.speakerId === turn.speakerId) last.turns.push(turn);
    else runs.push({ speakerId: turn.speakerId, turns: [turn] });
  }
  return runs;
}

/** Summary markup as plain text, speakers by their names in this meeting. */
export function plainText(meeting: Pick<ExportMeeting, "speakers">, markup: string): string {
  return plainMarkup(markup, (id) => speakerName(meeting, id));
}

/** A title with surrounding white space removed, or `fallback` when nothing is left. */
export function titleOr(title: string, fallback: string): string {
  const trimmed = title.trim();
  return trimmed === "" ? fallback : trimmed;
}

/** Where dates are written: the user's locale unless given, and the computer's time zone unless given. */
export interface DateStyle {
  locale?: string;
  timeZone?: string;
}

// A locale that cannot be read falls back to the user's.
function dateFormat(style: DateStyle, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  try {
    return new Intl.DateTimeFormat(style.locale, options);
  } catch {
    return new Intl.DateTimeFormat(undefined, options);
  }
}

/** The date with weekday and month as words ("Tuesday, March 4, 2025"). */
export function longDate(ms: number, style: DateStyle = {}): string {
  return dateFormat(style, {
    weekday: "long",
    month: "long",
    day: "numeric",
    year: "numeric",
    timeZone: style.timeZone,
  }).format(ms);
}

/** The time of day with hour and two-digit minute ("3:05 PM"), with the short zone name when asked. */
export function timeOfDay(ms: number, style: DateStyle = {}, withZone = false): string {
  return dateFormat(style, {
    hour: "numeric",
    minute: "2-digit",
    timeZone: style.timeZone,
    ...(withZone ? { timeZoneName: "short" as const } : {}),
  }).format(ms);
}

/** "N min", rounded and at least 1; null without a duration or for none. */
export function durationMinutes(seconds: number | null): string | null {
  if (seconds === null || !Number.isFinite(seconds) || seconds <= 0) return null;
  return `${Math.max(1, Math.round(seconds / 60))} min`;
}
