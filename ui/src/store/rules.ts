// Allowed values, defaults and normalisers of the settings the main window reads and its
// Settings sections edit. Pure: nothing here touches the store; callers read and write.
import { isRecord } from "../bridge/protocol";

// ---------------------------------------------------------------------------
// Snapping and choice lists

export const ASR_FINALIZE_TIMEOUTS_MS = [0, 250, 500, 1000, 2000, 3000, 5000, 8000] as const;
export const DEFAULT_ASR_FINALIZE_TIMEOUT_MS = 3000;
export const FINAL_CLEANUP_TIMEOUTS_MS = [1000, 2000, 4000, 8000, 12000] as const;
export const DEFAULT_FINAL_CLEANUP_TIMEOUT_MS = 4000;

/**
 * The allowed value nearest to `value`. Only a strictly smaller distance replaces the element
 * kept so far, so a tie keeps the earlier (smaller, in our ascending lists) one.
 */
export function snapToAllowed(allowed: readonly number[], value: number, fallback: number): number {
  let best: number | undefined;
  let bestDistance = Infinity;
  for (const candidate of allowed) {
    const distance = Math.abs(candidate - value);
    if (best === undefined || distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
    }
  }
  return best ?? fallback;
}

function snapSetting(allowed: readonly number[], value: unknown, fallback: number): number {
  return typeof value === "number" && Number.isFinite(value) ? snapToAllowed(allowed, value, fallback) : fallback;
}

export function resolveAsrFinalizeTimeoutMs(value: unknown): number {
  return snapSetting(ASR_FINALIZE_TIMEOUTS_MS, value, DEFAULT_ASR_FINALIZE_TIMEOUT_MS);
}

export function resolveFinalCleanupTimeoutMs(value: unknown): number {
  return snapSetting(FINAL_CLEANUP_TIMEOUTS_MS, value, DEFAULT_FINAL_CLEANUP_TIMEOUT_MS);
}

function oneOf<T extends string>(allowed: readonly T[], value: unknown, fallback: T): T {
  return typeof value === "string" && (allowed as readonly string[]).includes(value) ? (value as T) : fallback;
}

/** The empty text means the service's own default model. */
export const DICTATION_CLEANUP_MODELS = [
  "",
  "groq:qwen/qwen3.8-27b",
  "openrouter:google/gemini-3-flash-preview",
  "cerebras:gpt-oss-120b",
  "cerebras:qwen-3.8-27b",
] as const;
export type DictationCleanupModel = (typeof DICTATION_CLEANUP_MODELS)[number];
export const resolveDictationCleanupModel = (value: unknown): DictationCleanupModel =>
  oneOf(DICTATION_CLEANUP_MODELS, value, "");

export const COMMAND_WEB_SEARCH_PROVIDERS = ["brave", "firecrawl"] as const;
export type CommandWebSearchProvider = (typeof COMMAND_WEB_SEARCH_PROVIDERS)[number];
export const resolveCommandWebSearchProvider = (value: unknown): CommandWebSearchProvider =>
  oneOf(COMMAND_WEB_SEARCH_PROVIDERS, value, "brave");

export const COMMAND_FINANCE_PROVIDERS = ["multiProvider", "yfinance"] as const;
export type CommandFinanceProvider = (typeof COMMAND_FINANCE_PROVIDERS)[number];
export const resolveCommandFinanceProvider = (value: unknown): CommandFinanceProvider =>
  oneOf(COMMAND_FINANCE_PROVIDERS, value, "yfinance");

export const RECENT_RETENTIONS = ["off", "1h", "24h", "7d"] as const;
export type RecentRetention = (typeof RECENT_RETENTIONS)[number];
export const resolveRecentRetention = (value: unknown): RecentRetention => oneOf(RECENT_RETENTIONS, value, "24h");

export const MEETING_AUDIO_RETENTIONS = ["keep", "30d", "none"] as const;
export type MeetingAudioRetention = (typeof MEETING_AUDIO_RETENTIONS)[number];
export const resolveMeetingAudioRetention = (value: unknown): MeetingAudioRetention =>
  oneOf(MEETING_AUDIO_RETENTIONS, value, "keep");

export const MEETING_MODES = ["local", "hybrid", "cloud"] as const;
export type MeetingMode = (typeof MEETING_MODES)[number];
/** `meetingEngine` is the older key; it only decides when `meetingMode` holds nothing usable. */
export function resolveMeetingMode(value: unknown, olderEngine: unknown): MeetingMode {
  return oneOf(MEETING_MODES, value, olderEngine === "local" ? "local" : "cloud");
}

export type MeasurementSystem = "metric" | "imperial";
const IMPERIAL_REGIONS = new Set(["US", "LR", "MM"]);

/** The locale's system: the region after the first "-" or "_" of the language tag decides. */
export function defaultMeasurementSystem(language: string | undefined): MeasurementSystem {
  if (!language) return "metric";
  const cut = language.search(/[-_]/);
  if (cut < 0) return "metric";
  return IMPERIAL_REGIONS.has(language.slice(cut + 1).toUpperCase()) ? "imperial" : "metric";
}

export function browserLanguage(): string | undefined {
  return typeof navigator === "undefined" ? undefined : navigator.language;
}

export function resolveMeasurementSystem(value: unknown, language = browserLanguage()): MeasurementSystem {
  return value === "metric" || value === "imperial" ? value : defaultMeasurementSystem(language);
}

export type VisualizerPosition = "bottom" | "notch";
export const resolveVisualizerPosition = (value: unknown): VisualizerPosition =>
  value === "bottom" ? "bottom" : "notch";

/** Without a stored choice the live bubble shows exactly when the pill sits at the bottom. */
export function resolveShowLiveTranscriptBubble(value: unknown, position: VisualizerPosition): boolean {
  return typeof value === "boolean" ? value : position === "bottom";
}

export const TRANSLATION_LANGUAGES: ReadonlyArray<{ code: string; name: string }> = [
  { code: "en", name: "English" },
  { code: "es", name: "Spanish" },
  { code: "fr", name: "French" },
  { code: "de", name: "German" },
  { code: "it", name: "Italian" },
  { code: "pt", name: "Portuguese" },
  { code: "nl", name: "Dutch" },
  { code: "pl", name: "Polish" },
  { code: "ru", name: "Russian" },
  { code: "ja", name: "Japanese" },
  { code: "ko", name: "Korean" },
  { code: "zh", name: "Chinese" },
  { code: "ar", name: "Arabic" },
  { code: "hi", name: "Hindi" },
  { code: "tr", name: "Turkish" },
  { code: "vi", name: "Vietnamese" },
];

export type HotkeyRole = "dictation" | "command" | "translate";
export const HOTKEY_ROLE_LABELS: Readonly<Record<HotkeyRole, string>> = {
  dictation: "Dictation",
  command: "Command",
  translate: "Translation",
};

export const SPOKEN_COMMANDS_HELP =
  "Convert spoken punctuation and spacing commands into formatting instructions.\n\n" +
  'Examples include "period", "comma", "new line", "new paragraph", "open quote", and "close quote".';

export const PROMOTES_WITH_SELECTION_HELP =
  "When on, holding the dictation hotkey while text is selected copies that text (Cmd+C) and may route the " +
  "session through AI powered actions instead of plain dictation.\n\n" +
  "When off (default), the dictation hotkey is always plain dictation with no copy step on press. " +
  "Use the Command hotkey for AI rewrites or answers on a selection.";

// ---------------------------------------------------------------------------
// The user's lists

export const USER_PROFILE_KEY = "userProfile";
export const SPOKEN_SNIPPETS_KEY = "spokenSnippets";
export const LOCAL_NOTES_KEY = "localNotes";


const optionalString = (value: unknown) => value === undefined || typeof value === "string";

export interface SpokenSnippet {
  id: string;
  trigger: string;
  expansion: string;
  updatedAt: string;
}

export function isWellFormedCue(value: unknown): value is SpokenSnippet {
  return (
    isRecord(value) &&
    typeof value.id === "string" &&
    typeof value.trigger === "string" &&
    typeof value.expansion === "string" &&
    typeof value.updatedAt === "string"
  );
}

export interface LocalNote {
  id: string;
  body: string;
  updatedAt: string;
}

export function isWellFormedNote(value: unknown): value is LocalNote {
  return isRecord(value) && typeof value.id === "string" && typeof value.body === "string" && typeof value.updatedAt === "string";
}

/** Newest first by `updatedAt` compared as text (ISO stamps sort that way); a stable sort. */
export function newestFirst<T extends { updatedAt: string }>(items: readonly T[]): T[] {
  return [...items].sort((a, b) => (a.updatedAt === b.updatedAt ? 0 : a.updatedAt > b.updatedAt ? -1 : 1));
}

export const UNTITLED_NOTE = "Untitled note";
const NOTE_TITLE_MAX = 48;
const NOTE_TITLE_CUT = 45;

export function noteTitleFromBody(body: string): string {
  const line = body.split(/\r\n|\r|\n/).find((l) => l.trim() !== "");
  if (line === undefined) return UNTITLED_NOTE;
  const title = line
    .trim()
    .replace(/^#{1,6}\s+/, "")
    .replace(/^(?:[-*+]|\d+\.)\s+/, "")
    .replace(/\*\*|__|\*|_/g, "")
    .trim();
  if (!title) return UNTITLED_NOTE;
  // Characters, not UTF-16 units: an emoji is never cut in half.
  const chars = Array.from(title);
  return chars.length > NOTE_TITLE_MAX ? `${chars.slice(0, NOTE_TITLE_CUT).join("")}…` : title;
}

const PROFILE_FIELDS = ["firstName", "lastName", "phone", "email", "address"] as const;
type ProfileField = (typeof PROFILE_FIELDS)[number];

export type UserProfile = Partial<Record<ProfileField, string>>;
export type StoredProfile = UserProfile & { fullName?: string };

export function isWellFormedProfile(value: unknown): value is StoredProfile {
  return isRecord(value) && [...PROFILE_FIELDS, "fullName"].every((key) => optionalString(value[key]));
}

/** Trimmed, `fullName` split into first and last name when both are empty, empty fields left out. */
export function normalizeProfile(profile: StoredProfile): UserProfile {
  const trimmed = Object.fromEntries(PROFILE_FIELDS.map((key) => [key, (profile[key] ?? "").trim()])) as Record<
    ProfileField,
    string
  >;
  const fullName = (profile.fullName ?? "").trim();
  if (!trimmed.firstName && !trimmed.lastName && fullName) {
    const [first, ...rest] = fullName.split(/\s+/);
    trimmed.firstName = first;
    trimmed.lastName = rest.join(" ");
  }
  const out: UserProfile = {};
  for (const key of PROFILE_FIELDS) if (trimmed[key]) out[key] = trimmed[key];
  return out;
}

export function profileFormValues(profile: UserProfile): Record<ProfileField, string> {
  return Object.fromEntries(PROFILE_FIELDS.map((key) => [key, profile[key] ?? ""])) as Record<ProfileField, string>;
}

/** Field order is fixed by `normalizeProfile`, so equal profiles serialise to the same text. */
export function profilesEqual(a: StoredProfile, b: StoredProfile): boolean {
  return JSON.stringify(normalizeProfile(a)) === JSON.stringify(normalizeProfile(b));
}

// ---------------------------------------------------------------------------
// Clock

const two = (n: number) => String(n).padStart(2, "0");

/** Local hh:mm:ss.mmm, the prefix of the Developer log lines. */
export function logClock(at: Date = new Date()): string {
  return `${two(at.getHours())}:${two(at.getMinutes())}:${two(at.getSeconds())}.${String(at.getMilliseconds()).padStart(3, "0")}`;
}

