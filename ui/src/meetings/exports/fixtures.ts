// Meetings the export tests write out: one unnamed voice, named speaker runs, untranscribed
// parts, and a summary with every section. Also used by the browser tests, which store them in
// the core's meeting library.
import type { ExportMeeting, MeetingSummary } from "./meetingText";

/** 2025-03-04 15:05 UTC, a Tuesday. */
export const FIXTURE_CREATED_MS = Date.UTC(2025, 2, 4, 15, 5, 0);

const noSummary = { summary: null };

export const singleVoiceMeeting: ExportMeeting = {
  title: "  Morning notes ",
  createdAtMs: FIXTURE_CREATED_MS,
  durationSeconds: 20,
  speakers: [{ id: "s1", name: null }],
  turns: [
    { speakerId: "s1", start: 5, end: 9, text: "Buy milk." },
    { speakerId: "s1", start: 59.9, end: 64, text: "Call the bank about the card." },
    { speakerId: "s1", start: 3725, end: 3730, text: "Done for today." },
  ],
  ...noSummary,
};

export const namedRunsMeeting: ExportMeeting = {
  title: "Weekly sync",
  createdAtMs: FIXTURE_CREATED_MS,
  durationSeconds: 1930,
  speakers: [
    { id: "s1", name: " Ana Lima " },
    { id: "s2", name: null },
    { id: "s3", name: "   " },
  ],
  turns: [
    { speakerId: "s1", start: 0, end: 4, text: "Morning, everyone." },
    { speakerId: "s1", start: 4.5, end: 7, text: "Let's start with the launch." },
    { speakerId: "s2", start: 7.2, end: 12, text: "The build is green." },
    { speakerId: "s3", start: 12, end: 15, text: "Docs are late." },
    { speakerId: "s9", start: 15, end: 16, text: "Who's this?" },
    { speakerId: "s1", start: 75, end: 80, text: "Thanks, all." },
  ],
  ...noSummary,
};

export const nullTextsMeeting: ExportMeeting = {
  title: "",
  createdAtMs: FIXTURE_CREATED_MS,
  durationSeconds: 0,
  speakers: [{ id: "s1", name: "Ana" }],
  turns: [
    { speakerId: "s1", start: 2, end: 5, text: null },
    { speakerId: "s1", start: 6, end: 8, text: "Can you hear me now?" },
  ],
  ...noSummary,
};

export const fullSummary: MeetingSummary = {
  title: "Launch review",
  overview: "{s1} and {s2} reviewed the **launch plan** [0, 2] and agreed on a date [4] .",
  highlights: [
    { text: "The build is green [2].", refs: [2] },
    { text: "Docs are **late** [3]!", refs: [3] },
    { text: "", refs: [] },
  ],
  decisions: [{ text: "Ship on **Friday** [4].", refs: [4] }],
  actionItems: [
    { task: "Finish the docs [3]", owner: "{s3}", due: "Thursday", refs: [3], done: false },
    { task: "Tell support", owner: "", due: "", refs: [], done: true },
    { task: "Book the room", owner: "{s2}", due: "", refs: [], done: false },
    { task: "Send the notes", owner: "", due: "**Monday**", refs: [], done: false },
  ],
  topics: [
    { title: "Release", points: ["Build status [2]", "Date set by {s1}"], refs: [2] },
    { title: "Nothing said", points: [], refs: [] },
  ],
  openQuestions: [{ text: "Who tells the customers?", refs: [] }],
  speakerGuesses: [],
  namesHeard: [],
  engine: "cloud",
  createdAtMs: FIXTURE_CREATED_MS,
};

export const fullSummaryMeeting: ExportMeeting = { ...namedRunsMeeting, title: "Launch review", summary: fullSummary };

/** A summary with only an overview. */
export const overviewOnlyMeeting: ExportMeeting = {
  ...namedRunsMeeting,
  summary: { ...fullSummary, highlights: [], decisions: [], actionItems: [], topics: [], openQuestions: [] },
};
