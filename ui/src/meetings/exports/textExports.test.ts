import { describe, expect, it } from "vitest";
import { parseMarkup, type MarkupPiece } from "../markup";
import {
  fullSummaryMeeting,
  namedRunsMeeting,
  nullTextsMeeting,
  overviewOnlyMeeting,
  singleVoiceMeeting,
} from "./fixtures";
import { summaryMarkdown, transcriptMarkdown } from "./markdown";
import { clockTime, durationMinutes, type ExportMeeting } from "../meetingText";
import { saveTranscriptText, transcriptText } from "./plainTextTranscript";

const text = (t: string): MarkupPiece => ({ kind: "text", text: t });
const cite = (...turns: number[]): MarkupPiece => ({ kind: "citation", turns });

describe("summary markup", () => {
  it.each<[string, MarkupPiece[]]>([
    ["We agreed [3]. Next steps", [text("We agreed."), cite(3), text(" Next steps")]],
    ["{s2} said yes [4].", [{ kind: "speaker", id: "s2" }, text(" said yes."), cite(4)]],
    ["[3, 7] first", [cite(3, 7), text(" first")]],
    ["[4]!? then", [text("!?"), cite(4), text(" then")]],
    ["done [3] [4].", [text("done"), cite(3), text("."), cite(4)]],
    ["**a {s1} [2] b** c", [{ kind: "bold", text: "a {s1} [2] b" }, text(" c")]],
    ["[1,, 5] [x] [ 1] [1 ] {s1234} **open", [text("[1,, 5] [x] [ 1] [1 ] {s1234} **open")]],
    ["", []],
  ])("%j", (input, pieces) => {
    expect(parseMarkup(input)).toEqual(pieces);
  });
});

describe("clock times and durations", () => {
  it.each([
    [0, "0:00"],
    [5, "0:05"],
    [59.9, "0:59"],
    [760, "12:40"],
    [3599.99, "59:59"],
    [3725, "1:02:05"],
    [-3, "0:00"],
  ])("%f s reads %s", (seconds, clock) => expect(clockTime(seconds)).toBe(clock));

  it.each([
    [20, "1 min"],
    [90, "2 min"],
    [1930, "32 min"],
    [0, null],
    [null, null],
  ])("%s s of meeting is %s", (seconds, shown) => expect(durationMinutes(seconds)).toBe(shown));
});

const dates = { locale: "en-US", timeZone: "UTC" };
const facts = "Tuesday, March 4, 2025 · 3:05 PM";
const untranscribedVoice: ExportMeeting = {
  ...singleVoiceMeeting,
  turns: [{ speakerId: "s1", start: 5, end: 6, text: null }],
};

describe("transcript exports", () => {
  it.each<[string, ExportMeeting, string, string]>([
    [
      "one unnamed voice",
      singleVoiceMeeting,
      "**0:05** Buy milk.\n\n**0:59** Call the bank about the card.\n\n**1:02:05** Done for today.",
      `Morning notes\n${facts} · 1 min\n\n[0:05] Buy milk.\n\n[0:59] Call the bank about the card.\n\n[1:02:05] Done for today.\n`,
    ],
    [
      "one unnamed voice, not transcribed",
      untranscribedVoice,
      "**0:05** _Couldn't transcribe this part._",
      `Morning notes\n${facts} · 1 min\n\n[0:05] [Couldn’t transcribe this part.]\n`,
    ],
    [
      "named speaker runs",
      namedRunsMeeting,
      [
        "**Ana Lima** · 0:00\n\nMorning, everyone.\n\nLet's start with the launch.",
        "**Speaker 2** · 0:07\n\nThe build is green.",
        "**Speaker 3** · 0:12\n\nDocs are late.",
        "**Speaker ?** · 0:15\n\nWho's this?",
        "**Ana Lima** · 1:15\n\nThanks, all.",
      ].join("\n\n"),
      `Weekly sync\n${facts} · 32 min\n\n` +
        [
          "Ana Lima · 0:00\nMorning, everyone.\n\nLet's start with the launch.",
          "Speaker 2 · 0:07\nThe build is green.",
          "Speaker 3 · 0:12\nDocs are late.",
          "Speaker ? · 0:15\nWho's this?",
          "Ana Lima · 1:15\nThanks, all.",
        ].join("\n\n") +
        "\n",
    ],
    [
      "one named speaker, a part not transcribed, no title or duration",
      nullTextsMeeting,
      "**Ana** · 0:02\n\n_Couldn't transcribe this part._\n\nCan you hear me now?",
      `Meeting\n${facts}\n\nAna · 0:02\n[Couldn’t transcribe this part.]\n\nCan you hear me now?\n`,
    ],
  ])("%s", (_name, meeting, markdown, plain) => {
    expect(transcriptMarkdown(meeting)).toBe(markdown);
    expect(transcriptText(meeting, dates)).toBe(plain);
  });
});

describe("summary as Markdown", () => {
  it.each<[string, ExportMeeting, string]>([
    [
      "every section",
      fullSummaryMeeting,
      [
        "# Launch review",
        "Ana Lima and Speaker 2 reviewed the launch plan and agreed on a date.",
        "## Highlights\n- The build is green.\n- Docs are late!\n- ",
        "## Decisions\n- Ship on Friday.",
        "## Action items\n- [ ] Finish the docs — Speaker 3 (Thursday)\n- [x] Tell support\n- [ ] Book the room — Speaker 2\n- [ ] Send the notes (**Monday**)",
        "## Release\n- Build status\n- Date set by Ana Lima",
        "## Open questions\n- Who tells the customers?",
      ].join("\n\n"),
    ],
    ["an overview alone", overviewOnlyMeeting, "# Weekly sync\n\nAna Lima and Speaker 2 reviewed the launch plan and agreed on a date."],
    ["no summary", namedRunsMeeting, ""],
  ])("%s", (_name, meeting, markdown) => expect(summaryMarkdown(meeting)).toBe(markdown));
});

describe("saving the transcript", () => {
  it.each([
    ["Q3 plan: budget / 50%", "Q3%20plan%3A%20budget%20%2F%2050%25"],
    ["  Café ", "Caf%C3%A9"],
    [" ", "Meeting%20transcript"],
  ])("%j is proposed as %s, the body UTF-8", async (title, name) => {
    const calls: Array<[Uint8Array, Record<string, string>]> = [];
    const meeting = { ...nullTextsMeeting, title };
    const saved = await saveTranscriptText(meeting, async (body, headers) => {
      calls.push([body, headers]);
      return false;
    });
    expect(saved).toBe(false);
    expect(calls).toHaveLength(1);
    expect(calls[0]![1]).toEqual({ "x-file-type": "txt", "x-file-name": name });
    expect(new TextDecoder("utf-8", { fatal: true }).decode(calls[0]![0])).toBe(transcriptText(meeting));
  });
});
