// The rules of the Meetings page's list and header: search, tag filter, date groups, row labels,
// the facts line, safe source links and the player's meter. Pure functions over the core's rows
// and details; the views draw what they return.
import { ageGroupLabel, daysBetween } from "../dates/calendar";
import { wordCount } from "./meetingText";
import type { MeetingDetail, MeetingRow } from "./types";

export const UNTITLED_MEETING = "Untitled meeting";
export const METER_BARS = 14;

export const rowTitle = (row: { title: string }) => row.title.trim() || UNTITLED_MEETING;

/** The rows whose title, preview, tags and people contain the query (trimmed, any case) and carry the tag. */
export function filterRows(rows: readonly MeetingRow[], query: string, tag: string | null): MeetingRow[] {
  const needle = query.trim().toLowerCase();
  return rows.filter((row) => {
    if (tag !== null && !row.tags.includes(tag)) return false;
    if (!needle) return true;
    const haystack = [row.title, row.preview, row.tags.join(" "), row.people.join(" ")].join(" ").toLowerCase();
    return haystack.includes(needle);
  });
}

/** Each tag on any row with the number of rows carrying it: most used first, then by name. */
export function tagsInUse(rows: readonly MeetingRow[]): Array<{ name: string; count: number }> {
  const counts = new Map<string, number>();
  for (const row of rows) for (const tag of new Set(row.tags)) counts.set(tag, (counts.get(tag) ?? 0) + 1);
  return [...counts]
    .map(([name, count]) => ({ name, count }))
    .sort((a, b) => b.count - a.count || a.name.localeCompare(b.name));
}

/** The date group of a meeting: by whole calendar days before today. */
export function groupLabel(createdAtMs: number, now: Date, locale?: string): string {
  return ageGroupLabel(new Date(createdAtMs), now, locale);
}

/** The rows under their group labels, groups in the order of their first row. */
export function groupRows(rows: readonly MeetingRow[], now: Date, locale?: string) {
  const groups: Array<{ label: string; rows: MeetingRow[] }> = [];
  const byLabel = new Map<string, MeetingRow[]>();
  for (const row of rows) {
    const label = groupLabel(row.createdAtMs, now, locale);
    let list = byLabel.get(label);
    if (!list) {
      list = [];
      byLabel.set(label, list);
      groups.push({ label, rows: list });
    }
    list.push(row);
  }
  return groups;
}

/** A row's time: the time today, weekday and time this week, else month and day. */
export function rowTimeLabel(createdAtMs: number, now: Date, locale?: string): string {
  const then = new Date(createdAtMs);
  const days = daysBetween(then, now);
  if (days <= 0) return then.toLocaleTimeString(locale, { hour: "numeric", minute: "2-digit" });
  if (days <= 6) return then.toLocaleString(locale, { weekday: "short", hour: "numeric", minute: "2-digit" });
  return then.toLocaleDateString(locale, { month: "short", day: "numeric" });
}

/** The open meeting's date line: weekday, month, day, year, hour and minute. */
export function dateLine(createdAtMs: number, locale?: string): string {
  return new Date(createdAtMs).toLocaleString(locale, {
    weekday: "long",
    month: "long",
    day: "numeric",
    year: "numeric",
    hour: "numeric",
    minute: "2-digit",
  });
}

/** A source link that may be opened: http and https only; anything else is shown as text. */
export function openableUrl(url: string | null | undefined): string | null {
  if (!url) return null;
  try {
    const parsed = new URL(url);
    return parsed.protocol === "http:" || parsed.protocol === "https:" ? parsed.href : null;
  } catch {
    return null;
  }
}

/** "From " and the link's host without a leading "www.", or "the web". */
export function sourceLabel(url: string): string {
  try {
    const host = new URL(url).hostname.replace(/^www\./i, "");
    return `From ${host || "the web"}`;
  } catch {
    return "From the web";
  }
}

export function audioSize(bytes: number): string {
  return bytes < 1_000_000 ? `${Math.round(bytes / 1000)} KB` : `${(bytes / 1_000_000).toFixed(1)} MB`;
}

/** The facts under the title, in order, each only when it applies (the source link apart). */
export function meetingFacts(meeting: MeetingDetail, locale?: string): string[] {
  const facts: string[] = [];
  const duration = meeting.durationSeconds ?? 0;
  if (duration > 0) facts.push(duration < 60 ? `${Math.round(duration)} sec` : `${Math.round(duration / 60)} min`);
  facts.push(`${new Intl.NumberFormat(locale).format(wordCount(meeting.turns))} words`);
  if (meeting.speakers.length > 1) facts.push(`${meeting.speakers.length} speakers`);
  if (meeting.status === "recording") facts.push("Live transcript");
  else if (meeting.engine === "local") facts.push(`Transcribed on ${meeting.audioElsewhere ?? "this computer"}`);
  else facts.push("Transcribed in the cloud");
  if (meeting.engine === "local") facts.push((meeting.summaryEngine ?? "local") === "cloud" ? "Hybrid" : "Fully local");
  if (meeting.audioBytes != null) facts.push(`Audio ${audioSize(meeting.audioBytes)}`);
  else if (meeting.audioElsewhere) facts.push(`Audio on ${meeting.audioElsewhere}`);
  // A meeting still being recorded or imported may have no audio yet (a link's
  // download writes it last): nothing is said of it until it is there.
  else if (meeting.status !== "recording" && meeting.status !== "transcribing") facts.push("Audio deleted");
  return facts;
}

/** The meter's bars (0..1) at a player time: the newest level rightmost, ten levels a second. */
export function meterBars(levels: readonly number[] | null, seconds: number): number[] {
  const bars = new Array<number>(METER_BARS).fill(0);
  if (!levels || levels.length === 0) return bars;
  const p = Math.floor(seconds * 10);
  for (let k = 0; k < METER_BARS; k++) {
    const i = p - (METER_BARS - 1) + k;
    if (i >= 0 && i < levels.length) bars[k] = Math.min(1, Math.max(0, levels[i]! / 255));
  }
  return bars;
}

/** The running import's progress as the importer reports it. */
export interface ImportProgress {
  meetingId: string;
  phase: string;
  doneSeconds: number;
  durationSeconds: number | null;
  paused: boolean;
}

/** What an importing meeting's row and bar say of its progress; none known: "Transcribing…". */
export function importProgressLabel(p: ImportProgress | null): string {
  if (!p) return "Transcribing…";
  if (p.phase === "downloading") return p.doneSeconds > 0 ? `Downloading · ${Math.round(p.doneSeconds)}%` : "Opening the link…";
  if (p.phase === "preparing") return "Preparing audio…";
  if (p.phase === "uploading") return `Uploading · ${p.durationSeconds ? Math.floor((p.doneSeconds / p.durationSeconds) * 100) : 0}%`;
  if (p.phase === "cloud") return "Transcribing in the cloud…";
  if (p.paused) return "Paused while you dictate";
  if (p.doneSeconds === 0) return "Preparing…";
  const done = Math.floor(p.doneSeconds / 60);
  return p.durationSeconds ? `Transcribing · ${done} of ${Math.max(1, Math.round(p.durationSeconds / 60))} min` : `Transcribing · ${done} min done`;
}

/** The filled share of an importing row's bar, or null for a bar that only moves. */
export function importProgressShare(p: ImportProgress | null): number | null {
  if (!p || !p.durationSeconds || p.phase === "cloud" || (p.phase === "downloading" && p.doneSeconds <= 0)) return null;
  return Math.min(1, p.doneSeconds / p.durationSeconds);
}
