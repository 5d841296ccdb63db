// The transcript as a plain-text file, saved where the user chooses through the core
// (`meeting_save_file` asks with the save dialog and writes; nothing is written on a cancel).
//
//   transcriptText(meeting)                   // "Weekly\nTuesday, March 4, 2025 · 3:05 PM · 32 min\n\n[0:05] Hello.\n"
//   await saveTranscriptText(meeting)         // true saved, false cancelled; rejects with the core's message
import { invokeRaw } from "../../bridge";
import {
  clockTime,
  durationMinutes,
  isSingleVoice,
  longDate,
  speakerName,
  speakerRuns,
  timeOfDay,
  titleOr,
  type DateStyle,
  type ExportMeeting,
} from "../meetingText";

/** What a turn that was not transcribed reads as in the text file. */
export const UNTRANSCRIBED_TEXT = "[Couldn’t transcribe this part.]";

/** The transcript file: title, date line, a blank line, the entries, a final line break. */
export function transcriptText(meeting: ExportMeeting, style: DateStyle = {}): string {
  const facts = [longDate(meeting.createdAtMs, style), timeOfDay(meeting.createdAtMs, style), durationMinutes(meeting.durationSeconds)]
    .filter((f) => f !== null)
    .join(" · ");
  const text = (t: string | null) => t ?? UNTRANSCRIBED_TEXT;
  const entries = isSingleVoice(meeting)
    ? meeting.turns.map((turn) => `[${clockTime(turn.start)}] ${text(turn.text)}`)
    : speakerRuns(meeting.turns).map(
        (run) =>
          `${speakerName(meeting, run.speakerId)} · ${clockTime(run.turns[0]!.turn.start)}\n` +
          run.turns.map(({ turn }) => text(turn.text)).join("\n\n"),
      );
  return [titleOr(meeting.title, "Meeting"), facts, "", entries.join("\n\n")].join("\n") + "\n";
}

/** Hands finished bytes to the core's save command; true when saved, false when the user cancelled. */
export type SaveFile = (body: Uint8Array, headers: Record<string, string>) => Promise<boolean>;

export const saveThroughCore: SaveFile = (body, headers) => invokeRaw("meeting_save_file", body, headers);

/** The headers that name a file for `meeting_save_file`: its kind and the proposed name, percent-encoded. */
export function saveHeaders(type: "txt" | "pdf", title: string, fallback: string): Record<string, string> {
  return { "x-file-type": type, "x-file-name": encodeURIComponent(titleOr(title, fallback)) };
}

/** Saves the transcript as UTF-8 text where the user chooses. */
export function saveTranscriptText(meeting: ExportMeeting, save: SaveFile = saveThroughCore): Promise<boolean> {
  return save(new TextEncoder().encode(transcriptText(meeting)), saveHeaders("txt", meeting.title, "Meeting transcript"));
}
