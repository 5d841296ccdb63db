// How a meeting reads as text, the same on the Meetings page and in every export: clock times,
// speaker names, speaker runs, the single-voice rule, word counts, speaker colours, the summary's
// plain text and the dates of the headers. Pure functions.
//
//   clockTime(3725)                  // "1:02:05"
//   speakerName(meeting, "s2")       // "Ana", or "Speaker 2" while unnamed, "Speaker ?" when unknown
//   speakerRuns(meeting.turns)       // consecutive turns of one speaker, in order
import { plainMarkup } from "./markup";
import type { MeetingDetail, MeetingTurn } from "./types";

type Speakers = Pick<MeetingDetail, "speakers">;
/** What the exports read of a meeting. */
export type ExportMeeting = Pick<MeetingDetail, "title" | "createdAtMs" | "durationSeconds" | "speakers" | "turns" | "summary">;

const two = (n: number) => String(n).padStart(2, "0");

/** Seconds as a clock time: 0:05, 12:40, and from an hour on 1:02:03. */
export function clockTime(seconds: number): string {
  const s = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return h > 0 ? `${h}:${two(m)}:${two(s % 60)}` : `${m}:${two(s % 60)}`;
}

/** A speaker's name, or "Speaker " and its position (from 1), or "Speaker ?" for an unknown id. */
export function speakerName(meeting: Speakers, speakerId: string): string {
  const index = meeting.speakers.findIndex((s) => s.id === speakerId);
  if (index < 0) return "Speaker ?";
  const name = meeting.speakers[index]!.name?.trim();
  return name ? name : `Speaker ${index + 1}`;
}

/** At most one speaker and nobody named: the transcript reads without names. */
export function isSingleVoice(meeting: Speakers): boolean {
  return meeting.speakers.length <= 1 && !meeting.speakers.some((s) => s.name?.trim());
}

export interface SpeakerRun {
  speakerId: string;
  /** The turns of the run with their positions in the meeting's turns. */
  turns: Array<{ index: number; turn: MeetingTurn }>;
}

/** The turns cut into runs of consecutive turns of one speaker. */
export function speakerRuns(turns: readonly MeetingTurn[]): SpeakerRun[] {
  const runs: SpeakerRun[] = [];
  turns.forEach((turn, index) => {
    const last = runs[runs.length - 1];
    if (last && last.speakerId === turn.speakerId) last.turns.push({ index, turn });
    else runs.push({ speakerId: turn.speakerId, turns: [{ index, turn }] });
  });
  return runs;
}

/** The number of white-space separated words over every turn's text. */
export function wordCount(turns: readonly MeetingTurn[]): number {
  let words = 0;
  for (const turn of turns) words += (turn.text ?? "").split(/\s+/).filter(Boolean).length;
  return words;
}

export const SPEAKER_COLORS = ["#78b9ff", "#7fd6a8", "#f6a15b", "#f28bb3", "#b89cf5", "#f4d35e"] as const;

/** A speaker's colour by its position among the speakers; an unknown id takes the first. */
export function speakerColor(meeting: Speakers, speakerId: string): string {
  const index = Math.max(0, meeting.speakers.findIndex((s) => s.id === speakerId));
  return SPEAKER_COLORS[index % SPEAKER_COLORS.length]!;
}

/** Summary markup as plain text, speakers by their names in this meeting. */
export function plainText(meeting: Speakers, markup: string): string {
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
