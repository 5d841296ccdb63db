import { describe, expect, it } from "vitest";
import { filterRows, groupLabel, importProgressLabel, importProgressShare, meetingFacts, meterBars, openableUrl, sourceLabel, tagsInUse } from "./library";
import { clockTime, isSingleVoice, speakerName, speakerRuns, wordCount } from "./meetingText";
import { namesHeardLine, openGuesses, percent, talkShares, voiceSample } from "./people";
import { plainSummaryText } from "./summaryText";
import type { MeetingDetail, MeetingRow } from "./types";

const row = (fields: Partial<MeetingRow>): MeetingRow => ({
  id: "r",
  title: "",
  createdAtMs: 0,
  durationSeconds: null,
  status: "ready",
  preview: "",
  tags: [],
  people: [],
  ...fields,
});

const detail = (fields: Partial<MeetingDetail>): MeetingDetail => ({
  id: "m",
  title: "",
  createdAtMs: 0,
  durationSeconds: null,
  source: "recording",
  engine: "cloud",
  summaryEngine: null,
  status: "ready",
  statusMessage: null,
  speakers: [],
  turns: [],
  autoTitle: false,
  summary: null,
  chat: [],
  tags: [],
  updatedAtMs: 0,
  audioPath: null,
  audioBytes: null,
  summarizing: false,
  summaryError: null,
  audioElsewhere: null,
  ...fields,
});

const turn = (speakerId: string, start: number, end: number, text: string | null = "x") => ({ speakerId, start, end, text });

describe("the list", () => {
  // Tuesday, December 15, 2026, 3 PM local time.
  const now = new Date(2026, 11, 15, 15, 0);
  it.each([
    { at: new Date(2026, 11, 15, 0, 1), label: "Today" },
    { at: new Date(2026, 11, 14, 23, 59), label: "Yesterday" },
    { at: new Date(2026, 11, 9, 12, 0), label: "Previous 7 days" },
    { at: new Date(2026, 11, 8, 12, 0), label: "Previous 30 days" },
    { at: new Date(2026, 10, 16, 12, 0), label: "Previous 30 days" },
    { at: new Date(2026, 10, 15, 12, 0), label: "November 2026" },
    { at: new Date(2026, 11, 16, 9, 0), label: "Today" },
  ])("groups $at under $label", ({ at, label }) => {
    expect(groupLabel(at.getTime(), now, "en-US")).toBe(label);
  });

  it("searches title, preview, tags and people, and filters by one exact tag", () => {
    const rows = [
      row({ id: "a", title: "Standup", people: ["Ana Ruiz"], tags: ["Team"] }),
      row({ id: "b", preview: "budget talk", tags: ["team"] }),
    ];
    const ids = (q: string, tag: string | null = null) => filterRows(rows, q, tag).map((r) => r.id);
    expect(ids(" RUIZ ")).toEqual(["a"]);
    expect(ids("budget")).toEqual(["b"]);
    expect(ids("team")).toEqual(["a", "b"]);
    expect(ids("", "Team")).toEqual(["a"]);
    expect(tagsInUse([...rows, row({ tags: ["Team", "Team"] })])).toEqual([
      { name: "Team", count: 2 },
      { name: "team", count: 1 },
    ]);
  });
});

describe("an import's progress", () => {
  const p = (phase: string, doneSeconds: number, durationSeconds: number | null, paused = false) => ({ meetingId: "m", phase, doneSeconds, durationSeconds, paused });
  it.each([
    { progress: null, label: "Transcribing…", share: null },
    { progress: p("downloading", 0, 100), label: "Opening the link…", share: null },
    { progress: p("downloading", 42, 100), label: "Downloading · 42%", share: 0.42 },
    { progress: p("preparing", 0, null), label: "Preparing audio…", share: null },
    { progress: p("uploading", 30, 120), label: "Uploading · 25%", share: 0.25 },
    { progress: p("cloud", 50, 100), label: "Transcribing in the cloud…", share: null },
    { progress: p("transcribing", 130, 600, true), label: "Paused while you dictate", share: 130 / 600 },
    { progress: p("transcribing", 0, 600), label: "Preparing…", share: 0 },
    { progress: p("transcribing", 130, 600), label: "Transcribing · 2 of 10 min", share: 130 / 600 },
    { progress: p("transcribing", 130, null), label: "Transcribing · 2 min done", share: null },
    { progress: p("transcribing", 700, 600), label: "Transcribing · 11 of 10 min", share: 1 },
  ])("reads $label", ({ progress, label, share }) => {
    expect(importProgressLabel(progress)).toBe(label);
    expect(importProgressShare(progress)).toBe(share);
  });
});

describe("the open meeting", () => {
  it.each([
    { t: 5, clock: "0:05" },
    { t: 59.9, clock: "0:59" },
    { t: 760, clock: "12:40" },
    { t: 3725, clock: "1:02:05" },
    { t: -3, clock: "0:00" },
  ])("writes $t s as $clock", ({ t, clock }) => expect(clockTime(t)).toBe(clock));

  it("names speakers, tells one voice from several and cuts runs", () => {
    const m = detail({ speakers: [{ id: "s1", name: "  " }, { id: "s2", name: " Ana " }] });
    expect([speakerName(m, "s1"), speakerName(m, "s2"), speakerName(m, "s9")]).toEqual(["Speaker 1", "Ana", "Speaker ?"]);
    expect(isSingleVoice(detail({ speakers: [{ id: "s1", name: null }] }))).toBe(true);
    expect(isSingleVoice(detail({ speakers: [{ id: "s1", name: "Ana" }] }))).toBe(false);
    const runs = speakerRuns([turn("s1", 0, 1), turn("s1", 1, 2), turn("s2", 2, 3), turn("s1", 3, 4)]);
    expect(runs.map((r) => [r.speakerId, r.turns.map((t) => t.index)])).toEqual([["s1", [0, 1]], ["s2", [2]], ["s1", [3]]]);
    expect(wordCount([turn("s1", 0, 1, " two  words "), turn("s1", 1, 2, null)])).toBe(2);
  });

  it.each([
    { fields: { durationSeconds: 20, audioBytes: 71_000 }, facts: ["20 sec", "0 words", "Transcribed in the cloud", "Audio 71 KB"] },
    {
      fields: { durationSeconds: 95, engine: "local", summaryEngine: "cloud", audioBytes: 2_450_000 },
      facts: ["2 min", "0 words", "Transcribed on this computer", "Hybrid", "Audio 2.5 MB"],
    },
    { fields: { engine: "local", audioElsewhere: "Studio" }, facts: ["0 words", "Transcribed on Studio", "Fully local", "Audio on Studio"] },
    { fields: { status: "ready" }, facts: ["0 words", "Transcribed in the cloud", "Audio deleted"] },
    { fields: { status: "failed" }, facts: ["0 words", "Transcribed in the cloud", "Audio deleted"] },
    // No audio yet while it is recorded or a link's download runs: nothing said of it.
    { fields: { status: "recording" }, facts: ["0 words", "Live transcript"] },
    { fields: { status: "transcribing", sourceUrl: "https://example.com/talk" }, facts: ["0 words", "Transcribed in the cloud"] },
    { fields: { status: "transcribing", audioBytes: 71_000 }, facts: ["0 words", "Transcribed in the cloud", "Audio 71 KB"] },
  ])("lists the facts $facts", ({ fields, facts }) => {
    expect(meetingFacts(detail(fields as Partial<MeetingDetail>), "en-US")).toEqual(facts);
  });

  it.each([
    { url: "https://www.youtube.com/watch?v=1", open: true, label: "From youtube.com" },
    { url: "http://podcasts.example/ep", open: true, label: "From podcasts.example" },
    { url: "javascript:alert(1)", open: false },
    { url: "file:///etc/passwd", open: false },
    { url: "zoommtg://join", open: false },
    { url: "not a link", open: false },
  ])("opens $url only when it is a web link", ({ url, open, label }) => {
    expect(openableUrl(url) !== null).toBe(open);
    if (label) expect(sourceLabel(url)).toBe(label);
  });

  it("draws the newest level rightmost: [10, 20, 30] at 0.25 s", () => {
    const bars = meterBars([10, 20, 30], 0.25);
    expect(bars.slice(11)).toEqual([10 / 255, 20 / 255, 30 / 255]);
    expect(bars.slice(0, 11)).toEqual(new Array(11).fill(0));
    expect(meterBars(null, 3)).toEqual(new Array(14).fill(0));
  });

  it("renders summary markup as plain text and takes its citations apart", () => {
    const m = detail({ speakers: [{ id: "s1", name: null }, { id: "s2", name: "Ana" }] });
    expect(plainSummaryText(m, "{s2} said **yes** [4]. Then {s1} left [1, 5]!")).toEqual({ text: "Ana said yes. Then Speaker 1 left!", cites: [4, 1, 5] });
  });
});

describe("the people", () => {
  const m = detail({
    speakers: [{ id: "s1", name: "Ana" }, { id: "s2", name: null }, { id: "s3", name: null }],
    turns: [turn("s1", 0, 40), turn("s2", 40, 45), turn("s1", 45, 50), turn("s3", 50, 50)],
    summary: {
      title: "",
      overview: "",
      highlights: [],
      decisions: [],
      actionItems: [],
      topics: [],
      openQuestions: [],
      speakerGuesses: [
        { speakerId: "s1", name: "Anna", evidence: "", ref: null },
        { speakerId: "s2", name: "Ben", evidence: "Hi Ben", ref: 1 },
      ],
      namesHeard: ["ANA", "ben", "Cleo"],
      engine: "cloud",
      createdAtMs: 0,
    },
  });

  it("shares the talking by turn lengths, as whole percentages", () => {
    const shares = talkShares(m);
    expect(["s1", "s2", "s3"].map((id) => percent(shares.get(id)!))).toEqual(["90%", "10%", ""]);
    expect([...talkShares(detail({ speakers: [{ id: "s1", name: null }], turns: [turn("s1", 3, 3)] })).values()]).toEqual([0]);
  });

  it("offers guesses for unnamed speakers and the names heard that nobody carries", () => {
    expect(openGuesses(m).map((g) => g.name)).toEqual(["Ben"]);
    expect(namesHeardLine(m)).toEqual(["Cleo"]);
  });

  it.each([
    { turns: [turn("s1", 2, 42), turn("s1", 50, 55)], sample: { start: 2, end: 14 } },
    { turns: [turn("s1", 10, 15), turn("s2", 0, 30)], sample: { start: 10, end: 15 } },
    { turns: [turn("s1", 1, 4), turn("s1", 6, 9)], sample: { start: 1, end: 4 } },
    { turns: [turn("s2", 0, 9)], sample: null },
  ])("plays at most 12 s of the longest turn: $sample", ({ turns, sample }) => {
    expect(voiceSample({ turns }, "s1")).toEqual(sample);
  });
});
