// The permission rows the core reports ({id, status, required, detail}) and the words the pages
// use for them.
import { isRecord } from "../bridge/protocol";
import { desktopWords, type DesktopWords } from "../platform/desktopWords";

export interface PermissionRow {
  id: string;
  status: string;
  required: boolean;
  detail: string;
}

export function parseRows(answer: unknown): PermissionRow[] {
  if (!Array.isArray(answer)) return [];
  return answer.filter(isRecord).flatMap((r) =>
    typeof r.id === "string" && typeof r.status === "string"
      ? [{ id: r.id, status: r.status, required: r.required === true, detail: typeof r.detail === "string" ? r.detail : "" }]
      : [],
  );
}

/** A row needs action unless it is granted or cannot be had on this computer. */
export const needsAction = (row: PermissionRow) => row.status !== "granted" && row.status !== "unavailable";

export interface RowText {
  title: string;
  purpose: string;
  path: string;
  done: string;
  automation?: boolean;
}

export const ROW_TEXT: Record<string, RowText> = {
  microphone: {
    title: "Microphone",
    purpose: "Hears you while you hold your shortcut. Sorvane never listens otherwise.",
    path: "Privacy & Security › Microphone",
    done: "Sorvane can hear you now",
  },
  accessibility: {
    title: "Accessibility",
    purpose: "Types your words into the app you’re using, and reads text you select for commands.",
    path: "Privacy & Security › Accessibility",
    done: "Sorvane can type for you now",
  },
  inputMonitoring: {
    title: "Input Monitoring",
    purpose: "Lets a single key such as Right ⌥ work as your shortcut. Standard shortcuts don’t need it.",
    path: "Privacy & Security › Input Monitoring",
    done: "Your shortcut can work everywhere now",
  },
  systemAudio: {
    title: "Screen & System Audio Recording",
    purpose:
      "Records the other people on a call when you record a meeting, and lets Sorvane read names from the meeting window if you turn that on. No pictures are kept.",
    path: "Privacy & Security › Screen & System Audio Recording",
    done: "Sorvane can record calls now",
  },
  automationAppleMusic: {
    title: "Apple Music",
    purpose: "Pauses Music while you dictate and resumes it when you finish.",
    path: "Privacy & Security › Automation › Sorvane",
    done: "Sorvane can pause Music now",
    automation: true,
  },
  automationSpotify: {
    title: "Spotify",
    purpose: "Pauses Spotify while you dictate and resumes it when you finish.",
    path: "Privacy & Security › Automation › Sorvane",
    done: "Sorvane can pause Spotify now",
    automation: true,
  },
};

/**
 * How a desktop without the Mac's privacy panes names the rows: by what they let Sorvane do. Nothing
 * there asks the user or keeps a decision, so the rows have no path to a switch.
 */
const PC_ROW_TEXT = (words: DesktopWords): Record<string, Partial<RowText>> => ({
  accessibility: { title: "Typing in other apps" },
  inputMonitoring: {
    title: "Single-key shortcuts",
    purpose: `Lets a single key such as ${words.caps.OptionRight} work as your shortcut. Standard shortcuts don’t need it.`,
  },
  systemAudio: { title: "Screen and system audio" },
  automationAppleMusic: {
    title: "Music player",
    purpose: "Pauses your music player while you dictate and resumes it when you finish.",
    done: "Sorvane can pause your music now",
  },
});

/** A row's words on this desktop; undefined for a row the table does not know. */
export function rowText(id: string, words: DesktopWords = desktopWords()): RowText | undefined {
  const mac = ROW_TEXT[id];
  if (!mac || words.system === "macOS") return mac;
  return { ...mac, path: "", ...PC_ROW_TEXT(words)[id] };
}

export interface SetupText {
  title: string;
  lead: string;
  reassurance: string | null;
  allow: string;
  granted: string;
}

const SETUP_TEXT: Record<string, SetupText> = {
  microphone: {
    title: "Let Sorvane hear you",
    lead: "Sorvane listens only while you hold your shortcut, then turns what you say into text.",
    reassurance: "Nothing is recorded in the background.",
    allow: "Allow Microphone…",
    granted: "Microphone allowed",
  },
  accessibility: {
    title: "Let Sorvane type for you",
    lead: "macOS calls this Accessibility. Sorvane uses it to put your words where your cursor is, and to read text you select for commands.",
    reassurance: "Sorvane doesn’t read your screen or act on its own.",
    allow: "Allow Accessibility…",
    granted: "Accessibility allowed",
  },
  inputMonitoring: {
    title: "Let your shortcut work everywhere",
    lead: "Your shortcut is a single key, like Right ⌥. For Sorvane to notice it in any app, macOS asks you to allow Input Monitoring.",
    reassurance: "Sorvane only listens for your shortcut.",
    allow: "Allow Input Monitoring…",
    granted: "Input Monitoring allowed",
  },
};

/** The setup's words where a desktop without the Mac's privacy panes says them otherwise. */
const PC_SETUP_TEXT = (words: DesktopWords): Record<string, Partial<SetupText>> => ({
  accessibility: {
    lead: "Sorvane puts your words where your cursor is, and reads text you select for commands.",
    allow: "Allow typing…",
    granted: "Typing allowed",
  },
  inputMonitoring: {
    lead: `Your shortcut is a single key, like ${words.caps.OptionRight}. Sorvane needs to notice it in any app.`,
    allow: "Allow single-key shortcuts…",
    granted: "Single-key shortcuts allowed",
  },
});

export function setupText(row: PermissionRow, words: DesktopWords = desktopWords()): SetupText {
  const text = rowText(row.id, words);
  const own = SETUP_TEXT[row.id];
  const base = own ?? {
    title: text?.title ?? row.id,
    lead: text?.purpose ?? row.detail,
    reassurance: null,
    allow: "Allow…",
    granted: "Allowed",
  };
  return own && words.system !== "macOS" ? { ...base, ...PC_SETUP_TEXT(words)[row.id] } : base;
}
