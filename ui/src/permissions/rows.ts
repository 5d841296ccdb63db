// The permission rows the core reports ({id, status, required, detail}) and the words the pages
// use for them.
import { isRecord } from "../bridge/protocol";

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

interface RowText {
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

export function setupText(row: PermissionRow): SetupText {
  return (
    SETUP_TEXT[row.id] ?? {
      title: ROW_TEXT[row.id]?.title ?? row.id,
      lead: ROW_TEXT[row.id]?.purpose ?? row.detail,
      reassurance: null,
      allow: "Allow…",
      granted: "Allowed",
    }
  );
}
