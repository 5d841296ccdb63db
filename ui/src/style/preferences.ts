// How cloud cleanup writes: a tone for each kind of application and how much may be tidied,
// stored whole as "dictationStylePreferences"; "autoFormatting" turns spoken lists into lists.
import { isRecord } from "../bridge/protocol";

export const STYLE_KEY = "dictationStylePreferences";
export const FORMATTING_KEY = "autoFormatting";

export const TONES = ["formal", "casual", "veryCasual", "excited"] as const;
export const LEVELS = ["none", "light", "medium", "high"] as const;
export const CATEGORIES = ["personal", "work", "email", "other"] as const;

export type Tone = (typeof TONES)[number];
export type CleanupLevel = (typeof LEVELS)[number];
export type StyleCategory = (typeof CATEGORIES)[number];
export type StyleSection = StyleCategory | "autoCleanup";

export interface StylePreferences {
  version: 1;
  personal: Tone;
  work: Tone;
  email: Tone;
  other: Tone;
  autoCleanup: CleanupLevel;
}

export const DEFAULT_PREFERENCES: StylePreferences = {
  version: 1,
  personal: "formal",
  work: "casual",
  email: "casual",
  other: "formal",
  autoCleanup: "light",
};

const isTone = (v: unknown): v is Tone => (TONES as readonly unknown[]).includes(v);
const isLevel = (v: unknown): v is CleanupLevel => (LEVELS as readonly unknown[]).includes(v);

/** The stored value as the program uses it: unknown members take their defaults, others are dropped. */
export function normalizePreferences(value: unknown): StylePreferences {
  if (!isRecord(value)) return { ...DEFAULT_PREFERENCES };
  const out: StylePreferences = { ...DEFAULT_PREFERENCES };
  for (const category of CATEGORIES) {
    const tone = value[category];
    if (isTone(tone)) out[category] = tone;
  }
  if (isLevel(value.autoCleanup)) out.autoCleanup = value.autoCleanup;
  return out;
}

export const formattingFrom = (value: unknown): boolean => (typeof value === "boolean" ? value : true);

export type Segment = { kind: "plain" | "cut" | "added"; text: string };

/** What is typed after an edit: the kept segments, white space folded, trimmed. */
export function editResult(segments: readonly Segment[]): string {
  return segments
    .filter((s) => s.kind !== "cut")
    .map((s) => s.text)
    .join("")
    .replace(/\s+/g, " ")
    .trim();
}

export const SECTIONS: ReadonlyArray<{ id: StyleSection; label: string }> = [
  { id: "personal", label: "Personal" },
  { id: "work", label: "Work" },
  { id: "email", label: "Email" },
  { id: "other", label: "Everything else" },
  { id: "autoCleanup", label: "Auto Cleanup" },
];

/** The tab a key moves to from `current`, wrapping at either end, or null for other keys. */
export function tabAfterKey(current: StyleSection, key: string): StyleSection | null {
  const i = SECTIONS.findIndex((s) => s.id === current);
  const n = SECTIONS.length;
  const to = key === "ArrowRight" ? (i + 1) % n : key === "ArrowLeft" ? (i - 1 + n) % n : key === "Home" ? 0 : key === "End" ? n - 1 : -1;
  return to < 0 ? null : SECTIONS[to]!.id;
}
