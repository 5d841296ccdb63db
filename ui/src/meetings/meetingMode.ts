// The rules of the meeting mode dialog: what each way of starting a meeting is called, whether each
// mode can run with the on-device engine as it stands, the status line of a mode's card, the
// link check, and the words of the consent step and of the computer-audio prompts. Pure functions
// of the engine's status and the desktop's words; the dialog and the Meetings page only draw them.
import type { Commands } from "../bridge/contract.gen";
import type { DesktopWords } from "../platform/desktopWords";
import type { MeetingMode } from "../store/rules";
import { pipelineById } from "../offline/pipelines";
import { formatBytes, machineWords, type OfflineStatus } from "../offline/status";

export type Purpose = "start" | "import" | "link" | "computer";

export interface PurposeText {
  title: string;
  lead: string;
  main: string;
}

export function purposeText(purpose: Purpose, words: DesktopWords): PurposeText {
  const chosen = "Choose where it’s transcribed and summarized.";
  switch (purpose) {
    case "start":
      return { title: "Start a meeting", lead: chosen, main: "Start meeting" };
    case "import":
      return { title: "Import a recording", lead: chosen, main: "Choose recording" };
    case "link":
      return {
        title: "Import from a link",
        lead: "Paste a link to a YouTube or Vimeo video, a podcast episode, or an audio or video file. Up to 60 minutes.",
        main: "Import",
      };
    case "computer":
      return {
        title: "Transcribe computer audio",
        lead: `Play a video, podcast, or webinar on ${words.thisComputer}. Sorvane transcribes what it plays, not your microphone.`,
        main: "Start",
      };
  }
}

/** The "Import or transcribe" menu, in its order. */
export const IMPORT_MENU: ReadonlyArray<{ purpose: Purpose; label: string; detail: string }> = [
  { purpose: "import", label: "Import a file", detail: "Audio or video, up to 60 minutes" },
  { purpose: "link", label: "Import from a link", detail: "YouTube, Vimeo, podcasts, and more" },
  { purpose: "computer", label: "Transcribe computer audio", detail: "Whatever this computer is playing" },
];

export interface ModeText {
  mode: MeetingMode;
  name: string;
  line: string;
  pros: string[];
  cons: string[];
}

/** The three modes in the order the dialog shows them. */
export function modeTexts(words: DesktopWords): ModeText[] {
  const here = words.thisComputer;
  return [
    {
      mode: "local",
      name: "Fully Local",
      line: `Transcribed and summarized on ${here}.`,
      pros: [`Nothing leaves ${here}`, "Works without internet"],
      cons: ["Doesn’t tell speakers apart", "Slower on long meetings"],
    },
    {
      mode: "hybrid",
      name: "Hybrid",
      line: `Transcribed on ${here}, summarized by Sorvane Cloud.`,
      pros: [`Audio stays on ${here}`, "Stronger, faster summaries"],
      cons: ["Doesn’t tell speakers apart", "The transcript is sent to summarize"],
    },
    {
      mode: "cloud",
      name: "Fully Cloud",
      line: "Transcribed and summarized by Sorvane Cloud.",
      pros: ["Tells speakers apart and names them", "Most accurate transcript", "Nothing to download"],
      cons: ["Audio is sent to Sorvane"],
    },
  ];
}

export type ModeReadiness =
  | { kind: "ready" }
  | { kind: "start"; pack: string }
  | { kind: "download"; pack: string; bytes: number }
  | { kind: "unavailable"; reason: string };

/** A pack that writes finished text by itself: it has a cleanup model, or speaks straight to text. */
export function packWritesText(id: string): boolean {
  const p = pipelineById(id);
  return p !== undefined && (p.cleanup !== null || p.kind === "direct");
}

const TEXT_PACKS = ["enhanced-polished", "essential-natural"];
const SPEECH_PACKS = ["essential-clear", "essential-quick", "enhanced-polished", "essential-natural"];

/** Whether `mode` can run with the engine as `s` describes it, and what it takes otherwise. */
export function modeReadiness(mode: MeetingMode, s: OfflineStatus, words: DesktopWords): ModeReadiness {
  if (mode === "cloud") return { kind: "ready" };
  const needsText = mode === "local";
  const suits = (id: string | null): id is string => id !== null && (!needsText || packWritesText(id));
  if (s.phase === "ready" && suits(s.pack)) return { kind: "ready" };
  const listed = (id: string) => s.packs.find((p) => p.id === id);
  const eligible = (id: string) => listed(id)?.eligible === true;
  const present = (id: string) => s.installed === id || listed(id)?.downloaded === true;
  const own = [s.pack, s.installed].find((id) => suits(id) && eligible(id) && present(id));
  if (own) return { kind: "start", pack: own };
  const preferred = needsText ? TEXT_PACKS : SPEECH_PACKS;
  const ready = preferred.find((id) => eligible(id) && present(id));
  if (ready) return { kind: "start", pack: ready };
  const fetchable = preferred.find(eligible);
  if (fetchable) {
    const pack = listed(fetchable)!;
    return { kind: "download", pack: fetchable, bytes: Math.max(0, pack.downloadBytes - (pack.cachedBytes ?? 0)) };
  }
  const m = machineWords(words);
  if (s.packs.length > 0) {
    const machine = words.computer === "Mac" ? "a Mac" : "a computer";
    return { kind: "unavailable", reason: needsText ? `Needs ${machine} with 16 GB of memory` : `Not supported on ${m.thisMac}` };
  }
  return { kind: "unavailable", reason: `Checking ${m.thisMac}…` };
}

/** The status line of a mode's card. */
export function readinessLine(mode: MeetingMode, r: ModeReadiness): string {
  switch (r.kind) {
    case "unavailable":
      return r.reason;
    case "download":
      return `Needs local AI · ${formatBytes(r.bytes)} download`;
    case "start":
      return "Starts local AI first";
    case "ready":
      return mode === "cloud" ? "Ready" : "Local AI ready";
  }
}

/** A link the importer may fetch: an http or https address. */
export function isImportableLink(text: string): boolean {
  try {
    const url = new URL(text.trim());
    return url.protocol === "http:" || url.protocol === "https:";
  } catch {
    return false;
  }
}

/** The consent step's sentence and its facts, for a download of `pack`. */
export function consentText(modeName: string, pack: string, bytes: number, words: DesktopWords): { text: string; facts: string[] } {
  const p = pipelineById(pack);
  const size = bytes > 0 ? ` (${formatBytes(bytes)})` : "";
  return {
    text: `${modeName} runs on ${words.thisComputer} with Zoviririz. Sorvane will download ${p?.name ?? "the local models"}${size} once, then start it whenever a meeting needs it.`,
    facts: [
      "Your dictation stays as it is. Meetings use local AI on their own.",
      `Uses about ${p?.availableMemoryGiB ?? 4} GB of memory while a meeting runs, then frees it.`,
      "You can delete the download anytime in Zoviririz.",
    ],
  };
}

export type SystemAudioStatus = Commands["meeting_system_audio_status"]["answer"];

export interface SystemAudioPrompt {
  title: string;
  text: string;
  /** The main button and what it does. */
  main: { label: string; action: "ask" | "settings" | "microphoneOnly" };
  /** The second button, when the prompt has one. */
  other: { label: string; action: "settings" | "microphoneOnly" } | null;
}

/**
 * The prompt before a recording when the computer's audio is not yet allowed ("notDetermined") or
 * was refused ("denied"), with or without the microphone. A Mac names its privacy pane; other
 * desktops name their own settings.
 */
export function systemAudioPrompt(status: "notDetermined" | "denied", microphone: boolean, words: DesktopWords): SystemAudioPrompt {
  const mac = words.system === "macOS";
  const m = machineWords(words);
  const pane = mac ? "System Settings › Privacy & Security › Screen & System Audio Recording" : "your desktop’s privacy or sound settings";
  const named = mac ? " macOS calls this Screen & System Audio Recording;" : "";
  const reopen = mac ? "macOS may ask you to reopen Sorvane." : "You may need to reopen Sorvane.";
  const openSettings = mac ? "Open System Settings" : "Open Settings";
  if (!microphone && status === "notDetermined") {
    return {
      title: "Allow computer audio?",
      text: `To transcribe what ${m.yourMac} plays, Sorvane needs permission to record its audio.${named} Sorvane records only sound.`,
      main: { label: "Allow computer audio", action: "ask" },
      other: null,
    };
  }
  if (!microphone) {
    return {
      title: "Computer audio is off",
      text: `To transcribe what ${m.yourMac} plays, turn on Sorvane in ${pane}. ${reopen}`,
      main: { label: openSettings, action: "settings" },
      other: null,
    };
  }
  if (status === "notDetermined") {
    return {
      title: "Include the call audio?",
      text: `To hear people on Zoom, Meet, Teams, or any call, Sorvane needs permission to record the audio ${m.yourMac} plays.${named} Sorvane records sound, and reads the meeting window only if you turn on naming speakers. For a meeting in the room, the microphone is enough.`,
      main: { label: "Allow call audio", action: "ask" },
      other: { label: "Microphone only", action: "microphoneOnly" },
    };
  }
  return {
    title: "Call audio is off",
    text: `To record people on a call, turn on Sorvane in ${pane}. ${reopen} You can use your microphone only for now.`,
    main: { label: "Use microphone only", action: "microphoneOnly" },
    other: { label: openSettings, action: "settings" },
  };
}

/** The page message when computer audio cannot be recorded at all on this desktop. */
export function computerAudioUnsupported(words: DesktopWords): string {
  return words.system === "macOS"
    ? "Transcribing computer audio needs macOS 13 or later."
    : "Transcribing computer audio needs a sound server that shares what this computer plays.";
}
