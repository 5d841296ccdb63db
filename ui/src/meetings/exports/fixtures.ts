// Meetings the export tests write out: one unnamed voice, named speaker runs, untranscribed
// parts, and a summary with every section. Also used by the browser tests, which store them in
// the core's meeting library.
import type { ExportMeeting } from "../meetingText";
import type { MeetingSummary } from "../types";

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

/** A real-length summary: three pages of notes on a LETTER or an A4 page. */
export const longSummaryMeeting: ExportMeeting = {
  ...namedRunsMeeting,
  title: "Quarterly planning: launch, hiring and budget",
  durationSeconds: 3725,
  summary: {
    ...fullSummary,
    overview:
      "{s1} opened with the state of the **spring launch** [0]: the build is green and the store listing is ready [2]. " +
      "{s2} raised the support load after the last release [7], and the team agreed to hire before the summer [9]. " +
      "The budget stays flat; travel moves to the autumn [12].",
    highlights: [
      "The spring release is feature-complete; only the onboarding copy is still open [2].",
      "Crash reports fell by a third since the audio fix shipped [4].",
      "{s2} expects support tickets to double in the launch week [7].",
      "Two enterprise pilots start in May, both asking for single sign-on [8].",
      "Hiring a second support engineer is the **top priority** this quarter [9].",
      "The design review moved to Thursdays so the whole team can join [11].",
      "Marketing wants the launch video cut down to thirty seconds [13].",
    ].map((text, i) => ({ text, refs: [i] })),
    decisions: [
      "Launch on **April 14**, with a staged rollout over one week [5].",
      "Keep the budget flat and move the offsite to September [12].",
      "Open the support engineer role this week [9].",
      "Drop the legacy export format in the next major release [14].",
    ].map((text, i) => ({ text, refs: [i] })),
    actionItems: [
      { task: "Finish the onboarding copy and send it for review [2]", owner: "{s3}", due: "Friday" },
      { task: "Write the job post for the support engineer role [9]", owner: "{s2}", due: "Wednesday" },
      { task: "Book the pilot kick-off calls with both customers [8]", owner: "{s1}", due: "" },
      { task: "Check the rollout plan with the infrastructure team", owner: "", due: "April 7" },
      { task: "Send the crash report summary to the whole team [4]", owner: "{s1}", due: "", done: true },
      { task: "Cut the launch video to thirty seconds [13]", owner: "Marketing", due: "April 10" },
      { task: "Move the offsite booking to September [12]", owner: "{s2}", due: "", done: true },
      { task: "Draft the deprecation notice for the legacy export [14]", owner: "", due: "" },
    ].map((item, i) => ({ ...item, refs: [i], done: item.done ?? false })),
    topics: [
      {
        title: "Launch readiness",
        points: ["The build is green and the store listing is ready [2].", "Onboarding copy is the last open piece.", "Rollout is staged over one week [5]."],
      },
      {
        title: "Support load",
        points: ["Tickets are expected to double in the launch week [7].", "{s2} proposed a rota for the first two weeks.", "A second engineer is needed before summer [9]."],
      },
      {
        title: "Budget and travel",
        points: ["The budget stays flat for the quarter [12].", "The offsite moves to September; travel is paused until then."],
      },
    ].map((topic, i) => ({ ...topic, refs: [i] })),
    openQuestions: [
      "Who signs off on the launch video before it goes out?",
      "Do the pilots need single sign-on on day one [8]?",
      "Where does the support rota live once the launch week is over?",
    ].map((text, i) => ({ text, refs: [i] })),
  },
};
