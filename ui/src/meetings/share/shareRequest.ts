// What the share-and-save menu sends and offers: the recipient check, the capped request body of
// the account operation "share_meeting", the messages for its refusals, and the save entries.
//
//   validRecipient(" ana@example.com ")          // true
//   shareBody(meeting, "ana@example.com")         // {to, meeting: {title, when, date, minutes, speakers, summary}}
import { longDate, timeOfDay, type DateStyle } from "../meetingText";
import type { MeetingDetail, MeetingSummary } from "../types";

export const RECIPIENT_MAX_CHARS = 254;
export const TITLE_MAX_UNITS = 200;
export const SPEAKER_NAME_MAX_UNITS = 60;
export const MAX_MINUTES = 1440;

// Local part, "@", domain, ".", a last part of two or more; no part holds white space, another
// "@", angle brackets, parentheses, double quotes, commas, semicolons, colons, backslashes or
// square brackets.
const PART = String.raw`[^\s@<>()",;:\\\[\]]`;
const RECIPIENT = new RegExp(`^${PART}+@${PART}+\\.${PART}{2,}$`);

export function validRecipient(text: string): boolean {
  const to = text.trim();
  return to.length <= RECIPIENT_MAX_CHARS && RECIPIENT.test(to);
}

/** The first `max` UTF-16 units of a text, one fewer when the cut would split a surrogate pair. */
export function cutUnits(text: string, max: number): string {
  if (text.length <= max) return text;
  const last = text.charCodeAt(max - 1);
  return text.slice(0, last >= 0xd800 && last <= 0xdbff ? max - 1 : max);
}

/** Whole minutes of a duration, 1 to 1,440; null without a duration. */
export function shareMinutes(durationSeconds: number | null): number | null {
  if (durationSeconds === null || !Number.isFinite(durationSeconds) || durationSeconds === 0) return null;
  return Math.min(MAX_MINUTES, Math.max(1, Math.round(durationSeconds / 60)));
}

type ShareMeeting = Pick<MeetingDetail, "title" | "createdAtMs" | "durationSeconds" | "speakers"> & { summary: MeetingSummary };

const texts = (list: ReadonlyArray<{ text: string }>, max: number) => list.slice(0, max).map((p) => ({ text: p.text }));

/** The body of "share_meeting": texts go as stored, markup included; the service renders them. */
export function shareBody(meeting: ShareMeeting, recipient: string, style: DateStyle = {}) {
  const s = meeting.summary;
  const shortDate = new Intl.DateTimeFormat(style.locale, { month: "short", day: "numeric", timeZone: style.timeZone });
  return {
    to: recipient.trim(),
    meeting: {
      title: cutUnits(meeting.title, TITLE_MAX_UNITS),
      when: `${longDate(meeting.createdAtMs, style)} · ${timeOfDay(meeting.createdAtMs, style, true)}`,
      date: shortDate.format(meeting.createdAtMs),
      minutes: shareMinutes(meeting.durationSeconds),
      speakers:
        meeting.speakers.length === 0
          ? null
          : meeting.speakers.slice(0, 50).map((p) => ({ id: p.id, name: p.name === null ? null : cutUnits(p.name, SPEAKER_NAME_MAX_UNITS) })),
      summary: {
        overview: s.overview,
        highlights: texts(s.highlights, 30),
        decisions: texts(s.decisions, 30),
        actionItems: s.actionItems.slice(0, 50).map((a) => ({ task: a.task, owner: a.owner, due: a.due, done: a.done })),
        topics: s.topics.slice(0, 30).map((t) => ({ title: t.title, points: t.points.slice(0, 12) })),
        openQuestions: texts(s.openQuestions, 30),
      },
    },
  };
}

const SHARE_FAILURES: Record<string, string> = {
  invalid_recipient: "That address can’t receive email from Sorvane. Check it and try again.",
  share_limit: "You’ve shared a lot of meetings today. Try again tomorrow.",
  reauth_required: "Sign in again to share meetings.",
  invalid_request: "This meeting couldn’t be shared.",
};

export function shareFailure(code: string): string {
  return Object.hasOwn(SHARE_FAILURES, code) ? SHARE_FAILURES[code]! : "Couldn’t send it right now. Try again in a moment.";
}

export type SaveKind = "pdf" | "transcript" | "audio";
export interface SaveEntry {
  kind: SaveKind;
  label: string;
  detail: string | null;
}

/** "N MB" of a recording, rounded and at least 1. */
export function audioSize(bytes: number): string {
  return `${Math.max(1, Math.round(bytes / 1_000_000))} MB`;
}

/** What the meeting can be saved as, in menu order. */
export function saveEntries(meeting: Pick<MeetingDetail, "summary" | "turns" | "audioBytes">): SaveEntry[] {
  const entries: SaveEntry[] = [];
  if (meeting.summary) entries.push({ kind: "pdf", label: "Summary as PDF", detail: null });
  if (meeting.turns.some((t) => (t.text?.trim() ?? "") !== "")) entries.push({ kind: "transcript", label: "Transcript as text", detail: null });
  if (meeting.audioBytes != null) entries.push({ kind: "audio", label: "Audio recording", detail: audioSize(meeting.audioBytes) });
  return entries;
}

/** A Fully Local meeting: its transcript and notes were both made on this computer. */
export function staysLocal(meeting: Pick<MeetingDetail, "engine" | "summaryEngine">): boolean {
  return meeting.engine === "local" && (meeting.summaryEngine ?? "local") !== "cloud";
}
