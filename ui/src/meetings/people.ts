// Who spoke in a meeting and how much, the summary's guesses about unnamed speakers, the names
// heard, and the stretch of a speaker's voice to play. Pure functions.
import { isSingleVoice } from "./meetingText";
import type { MeetingDetail, SpeakerGuess } from "./types";

export const VOICE_SAMPLE_MAX_S = 12;

const same = (a: string, b: string) => a.trim().toLowerCase() === b.trim().toLowerCase();

/** Each speaker's share of the talking (0..1) by the summed lengths of their turns. */
export function talkShares(meeting: Pick<MeetingDetail, "speakers" | "turns">): Map<string, number> {
  const per = new Map<string, number>();
  let total = 0;
  for (const turn of meeting.turns) {
    const length = Math.max(0, turn.end - turn.start);
    per.set(turn.speakerId, (per.get(turn.speakerId) ?? 0) + length);
    total += length;
  }
  return new Map(meeting.speakers.map((s) => [s.id, total > 0 ? (per.get(s.id) ?? 0) / total : 0]));
}

/** How many people the strip shows before "+N more". */
export const PEOPLE_SHOWN = 6;

/**
 * The speakers the people strip shows, in the record's order: all of them when expanded or when
 * they fit (one more than PEOPLE_SHOWN: "+1 more" would take the place of that one), else those
 * who talked most. `more` counts the ones left out.
 */
export function shownPeople<T extends { id: string }>(
  speakers: readonly T[],
  shares: ReadonlyMap<string, number>,
  expanded: boolean,
): { shown: T[]; more: number } {
  if (expanded || speakers.length <= PEOPLE_SHOWN + 1) return { shown: [...speakers], more: 0 };
  const most = [...speakers]
    .map((s, i) => ({ id: s.id, i, share: shares.get(s.id) ?? 0 }))
    .sort((a, b) => b.share - a.share || a.i - b.i)
    .slice(0, PEOPLE_SHOWN);
  const keep = new Set(most.map((m) => m.i));
  return { shown: speakers.filter((_, i) => keep.has(i)), more: speakers.length - PEOPLE_SHOWN };
}

/** A share as a whole percentage, or nothing when it is 0. */
export const percent = (share: number) => (share > 0 ? `${Math.round(share * 100)}%` : "");

/** The summary's guesses for speakers that have no name yet. */
export function openGuesses(meeting: MeetingDetail): SpeakerGuess[] {
  const unnamed = new Set(meeting.speakers.filter((s) => !s.name?.trim()).map((s) => s.id));
  return (meeting.summary?.speakerGuesses ?? []).filter((g) => unnamed.has(g.speakerId));
}

/** The names heard in the meeting that no speaker carries (any case). */
export function namesHeard(meeting: MeetingDetail): string[] {
  const names = meeting.speakers.map((s) => s.name ?? "").filter((n) => n.trim());
  return (meeting.summary?.namesHeard ?? []).filter((n) => !names.some((m) => same(m, n)));
}

/** Names heard that are not also a guess, for the strip's own line. */
export function namesHeardLine(meeting: MeetingDetail): string[] {
  const guessed = openGuesses(meeting).map((g) => g.name);
  return namesHeard(meeting).filter((n) => !guessed.some((g) => same(g, n)));
}

/** The stretch "Hear their voice" plays: the speaker's longest turn, at most 12 s of it. */
export function voiceSample(meeting: Pick<MeetingDetail, "turns">, speakerId: string): { start: number; end: number } | null {
  let best: { start: number; end: number } | null = null;
  for (const turn of meeting.turns) {
    if (turn.speakerId !== speakerId) continue;
    if (!best || turn.end - turn.start > best.end - best.start) best = { start: turn.start, end: turn.end };
  }
  return best && { start: best.start, end: Math.min(best.end, best.start + VOICE_SAMPLE_MAX_S) };
}

/** Whether the people strip shows for a meeting: finished, and with voices to tell apart (or from the cloud). */
export function showsPeople(meeting: MeetingDetail): boolean {
  if (meeting.status === "recording" || meeting.status === "transcribing") return false;
  return !isSingleVoice(meeting) || meeting.engine === "cloud";
}

export { same as sameName };
