// How a meeting reads wherever the Meetings front end shows or writes it: clock times, speaker
// names, speaker runs and whether a meeting has distinguishable voices at all. Pure functions.
import type { MeetingDetail, MeetingTurn } from "./types";

type Speakers = Pick<MeetingDetail, "speakers">;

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
