// A meeting as Markdown, for the clipboard: the AI summary and the transcript.
//
//   summaryMarkdown(meeting)     // "# Weekly\n\nWe planned…\n\n## Highlights\n- …"; "" without a summary
//   transcriptMarkdown(meeting)  // "**Ana** · 0:00\n\nHello.\n\n**Speaker 2** · 0:07\n\n…"
import { clockTime, isSingleVoice, plainText, speakerName, speakerRuns, type ExportMeeting } from "../meetingText";

/** What a turn that was not transcribed reads as in Markdown. */
export const UNTRANSCRIBED_MARKDOWN = "_Couldn't transcribe this part._";

function section(title: string, lines: string[]): string {
  return lines.length === 0 ? "" : [`## ${title}`, ...lines].join("\n");
}

/** The summary as Markdown; empty when the meeting has none. */
export function summaryMarkdown(meeting: ExportMeeting): string {
  const summary = meeting.summary;
  if (!summary) return "";
  const plain = (markup: string) => plainText(meeting, markup);
  const bullets = (texts: string[]) => texts.map((t) => `- ${plain(t)}`);
  const actionLine = (item: (typeof summary.actionItems)[number]) =>
    `- [${item.done ? "x" : " "}] ${plain(item.task)}` +
    (item.owner !== "" ? ` — ${plain(item.owner)}` : "") +
    (item.due !== "" ? ` (${item.due})` : "");
  const pieces = [
    meeting.title.trim() === "" ? "" : `# ${meeting.title}`,
    plain(summary.overview),
    section("Highlights", bullets(summary.highlights.map((h) => h.text))),
    section("Decisions", bullets(summary.decisions.map((d) => d.text))),
    section("Action items", summary.actionItems.map(actionLine)),
    ...summary.topics.map((topic) => section(topic.title, bullets(topic.points))),
    section("Open questions", bullets(summary.openQuestions.map((q) => q.text))),
  ];
  return pieces.filter((p) => p !== "").join("\n\n");
}

/** The transcript as Markdown: time-stamped paragraphs for one unnamed voice, else speaker runs. */
export function transcriptMarkdown(meeting: ExportMeeting): string {
  const text = (t: string | null) => t ?? UNTRANSCRIBED_MARKDOWN;
  if (isSingleVoice(meeting)) {
    return meeting.turns.map((turn) => `**${clockTime(turn.start)}** ${text(turn.text)}`).join("\n\n");
  }
  return speakerRuns(meeting.turns)
    .map((run) =>
      [`**${speakerName(meeting, run.speakerId)}** · ${clockTime(run.turns[0]!.turn.start)}`, ...run.turns.map(({ turn }) => text(turn.text))].join(
        "\n\n",
      ),
    )
    .join("\n\n");
}
