// The main window's copy of the settings it shows: the load when the frame mounts (defaults,
// normalisations and the quiet write-backs), the writers with what each one announces, and how
// a "setting-changed" from elsewhere updates the copy. No React here: the hook in
// useMainSettings.ts drives it, tests drive it with a MemoryStore and a recording bridge.
//
//   const copy = await loadMainSettings(store, { defaultHotkeys, language: navigator.language });
//   await writeSetting(effects, "showInDock", false);        // set, save, announce, local event
//   const next = applySettingChange(copy, { key: "language", value: "de" });   // null: ignored
import { ACTIVE_STYLE_KEY, DEFAULT_STYLE, DODO_DEFAULT_APPLIED_KEY } from "../overlay/visualizer/catalogue";
import type { SettingsStore } from "../store/settingsStore";
import {
  isWellFormedCue,
  isWellFormedNote,
  isWellFormedProfile,
  newestFirst,
  normalizeProfile,
  resolveAsrFinalizeTimeoutMs,
  resolveCommandFinanceProvider,
  resolveCommandWebSearchProvider,
  resolveDictationCleanupModel,
  resolveFinalCleanupTimeoutMs,
  resolveMeetingAudioRetention,
  resolveMeetingMode,
  resolveRecentRetention,
  resolveShowLiveTranscriptBubble,
  resolveVisualizerPosition,
  defaultMeasurementSystem,
  type CommandFinanceProvider,
  type CommandWebSearchProvider,
  type DictationCleanupModel,
  type LocalNote,
  type MeasurementSystem,
  type MeetingAudioRetention,
  type MeetingMode,
  type RecentRetention,
  type SpokenSnippet,
  type UserProfile,
  type VisualizerPosition,
} from "../store/rules";
import type { EmitPort } from "../bridge/events";

export { LOCAL_SETTING_CHANGED } from "../store/settingsStore";

/** The one secret the Developer section edits; it lives in the keychain, never in the file. */
export const ALPHAVANTAGE_KEY = "ALPHAVANTAGE_API_KEY";

export interface MainSettings {
  launchAtLogin: boolean;
  showDodoBar: boolean;
  devVisualizerPosition: VisualizerPosition;
  showLiveTranscriptBubble: boolean;
  showInDock: boolean;
  soundEffects: boolean;
  muteMusic: boolean;
  autoFormatting: boolean;
  spokenCommands: boolean;
  dictationPromotesWithSelection: boolean;
  language: string;
  recentRetention: RecentRetention;
  meetingAudioRetention: MeetingAudioRetention;
  meetingScreenHints: boolean;
  meetingMode: MeetingMode;
  inputDevice: string | null;
  hotkey: string;
  commandHotkey: string;
  translateHotkey: string;
  translationTargetLanguage: string;
  measurementSystem: MeasurementSystem;
  spokenSnippets: SpokenSnippet[];
  localNotes: LocalNote[];
  userProfile: UserProfile;
  dictationCleanupModel: DictationCleanupModel;
  elevenLabsNoVerbatim: boolean;
  asrFinalizeTimeoutMs: number;
  finalCleanupTimeoutMs: number;
  commandWebSearchProvider: CommandWebSearchProvider;
  commandFinanceProvider: CommandFinanceProvider;
}

export type SettingKey = keyof MainSettings;

export interface LoadContext {
  defaultHotkeys: { dictation: string; command: string; translate: string };
  /** The browser's language tag; its region picks the default units. */
  language: string | undefined;
}

const bool = (value: unknown, fallback: boolean) => (typeof value === "boolean" ? value : fallback);
const text = (value: unknown, fallback: string) => (typeof value === "string" ? value : fallback);

export function wellFormedCues(value: unknown): SpokenSnippet[] {
  return Array.isArray(value) ? newestFirst(value.filter(isWellFormedCue)) : [];
}

export function wellFormedNotes(value: unknown): LocalNote[] {
  return Array.isArray(value) ? newestFirst(value.filter(isWellFormedNote)) : [];
}

export function storedProfile(value: unknown): UserProfile {
  return isWellFormedProfile(value) ? normalizeProfile(value) : {};
}

/** The web search provider as read from the store: only a trimmed, lower-cased "firecrawl" picks it. */
export function readWebSearchProvider(value: unknown): CommandWebSearchProvider {
  return typeof value === "string" && value.trim().toLowerCase() === "firecrawl" ? "firecrawl" : "brave";
}

/** The finance provider as read from the store: spelled exactly, after trimming. */
export function readFinanceProvider(value: unknown): CommandFinanceProvider {
  return typeof value === "string" && value.trim() === "multiProvider" ? "multiProvider" : "yfinance";
}

/**
 * Reads every setting the window shows. Values that only needed normalising are written back
 * and saved without an announcement: no other reader re-applies them while running.
 */
export async function loadMainSettings(store: SettingsStore, context: LoadContext): Promise<MainSettings> {
  const get = (key: string) => store.get(key);
  const writeBacks: Array<[string, unknown]> = [];

  const position = resolveVisualizerPosition(await get("devVisualizerPosition"));
  const copy: Partial<MainSettings> = {
    launchAtLogin: bool(await get("launchAtLogin"), false),
    showDodoBar: bool(await get("showDodoBar"), true),
    devVisualizerPosition: position,
    showLiveTranscriptBubble: resolveShowLiveTranscriptBubble(await get("showLiveTranscriptBubble"), position),
    showInDock: bool(await get("showInDock"), true),
    soundEffects: bool(await get("soundEffects"), true),
    muteMusic: bool(await get("muteMusic"), false),
    autoFormatting: bool(await get("autoFormatting"), true),
    spokenCommands: bool(await get("spokenCommands"), true),
    dictationPromotesWithSelection: bool(await get("dictationPromotesWithSelection"), false),
    language: text(await get("language"), "en"),
    recentRetention: resolveRecentRetention(await get("recentRetention")),
    meetingAudioRetention: resolveMeetingAudioRetention(await get("meetingAudioRetention")),
    meetingScreenHints: (await get("meetingScreenHints")) === true,
    meetingMode: resolveMeetingMode(await get("meetingMode"), await get("meetingEngine")),
  };
  const device = await get("inputDevice");
  copy.inputDevice = typeof device === "string" ? device : null;
  copy.hotkey = text(await get("hotkey"), context.defaultHotkeys.dictation);
  copy.commandHotkey = text(await get("commandHotkey"), context.defaultHotkeys.command);
  copy.translateHotkey = text(await get("translateHotkey"), context.defaultHotkeys.translate);
  copy.translationTargetLanguage = text(await get("translationTargetLanguage"), "es");

  const units = await get("measurementSystem");
  if (units === "metric" || units === "imperial") copy.measurementSystem = units;
  else {
    copy.measurementSystem = defaultMeasurementSystem(context.language);
    writeBacks.push(["measurementSystem", copy.measurementSystem]);
  }

  copy.spokenSnippets = wellFormedCues(await get("spokenSnippets"));
  copy.localNotes = wellFormedNotes(await get("localNotes"));
  copy.userProfile = storedProfile(await get("userProfile"));

  const model = await get("dictationCleanupModel");
  copy.dictationCleanupModel = resolveDictationCleanupModel(model);
  if (model !== copy.dictationCleanupModel) writeBacks.push(["dictationCleanupModel", copy.dictationCleanupModel]);
  copy.elevenLabsNoVerbatim = bool(await get("elevenLabsNoVerbatim"), false);

  const finalize = await get("asrFinalizeTimeoutMs");
  copy.asrFinalizeTimeoutMs = resolveAsrFinalizeTimeoutMs(finalize);
  if (finalize !== copy.asrFinalizeTimeoutMs) writeBacks.push(["asrFinalizeTimeoutMs", copy.asrFinalizeTimeoutMs]);
  const cleanup = await get("finalCleanupTimeoutMs");
  copy.finalCleanupTimeoutMs = resolveFinalCleanupTimeoutMs(cleanup);
  if (cleanup !== copy.finalCleanupTimeoutMs) writeBacks.push(["finalCleanupTimeoutMs", copy.finalCleanupTimeoutMs]);

  const search = await get("commandWebSearchProvider");
  copy.commandWebSearchProvider = readWebSearchProvider(search);
  const searchKnown = typeof search === "string" && ["brave", "firecrawl"].includes(search.trim().toLowerCase());
  if (search !== undefined && !searchKnown) {
    writeBacks.push(["commandWebSearchProvider", copy.commandWebSearchProvider]);
  }
  const finance = await get("commandFinanceProvider");
  copy.commandFinanceProvider = readFinanceProvider(finance);
  if (finance !== undefined && !(typeof finance === "string" && ["multiProvider", "yfinance"].includes(finance.trim()))) {
    writeBacks.push(["commandFinanceProvider", copy.commandFinanceProvider]);
  }

  // The pill's style moves to the house style once per profile; later choices are the user's.
  if ((await get(DODO_DEFAULT_APPLIED_KEY)) !== true) {
    writeBacks.push([ACTIVE_STYLE_KEY, DEFAULT_STYLE], [DODO_DEFAULT_APPLIED_KEY, true]);
  }

  if (writeBacks.length > 0) {
    for (const [key, value] of writeBacks) await store.set(key, value);
    await store.save();
  }
  return copy as MainSettings;
}

// ---------------------------------------------------------------------------
// Writers

export interface WriterRule {
  /** "setting-changed" {key, value} after the save. */
  announce: boolean;
  /** The window-local event the sign-in gate turns into cloud sync. */
  local: boolean;
}

const SWITCH: WriterRule = { announce: true, local: true };
const ANNOUNCED: WriterRule = { announce: true, local: false };
const QUIET: WriterRule = { announce: false, local: false };

/** How each key the window writes is stored and announced. */
export const WRITERS: Readonly<Record<SettingKey, WriterRule>> = {
  autoFormatting: SWITCH,
  dictationPromotesWithSelection: SWITCH,
  showDodoBar: SWITCH,
  showLiveTranscriptBubble: SWITCH,
  launchAtLogin: SWITCH,
  showInDock: SWITCH,
  soundEffects: SWITCH,
  muteMusic: SWITCH,
  spokenCommands: SWITCH,
  language: SWITCH,
  measurementSystem: SWITCH,
  translationTargetLanguage: { announce: false, local: true },
  inputDevice: ANNOUNCED,
  recentRetention: ANNOUNCED,
  meetingAudioRetention: QUIET,
  meetingMode: QUIET,
  meetingScreenHints: QUIET,
  userProfile: SWITCH,
  spokenSnippets: SWITCH,
  localNotes: SWITCH,
  hotkey: ANNOUNCED,
  commandHotkey: ANNOUNCED,
  translateHotkey: ANNOUNCED,
  devVisualizerPosition: ANNOUNCED,
  dictationCleanupModel: ANNOUNCED,
  elevenLabsNoVerbatim: ANNOUNCED,
  asrFinalizeTimeoutMs: ANNOUNCED,
  finalCleanupTimeoutMs: ANNOUNCED,
  commandWebSearchProvider: ANNOUNCED,
  commandFinanceProvider: ANNOUNCED,
};

/** What a writer reaches besides the store. */
export interface WriterEffects {
  store: SettingsStore;
  emit: EmitPort;
  dispatchLocal: (key: string) => void;
  clearRecent: () => Promise<unknown>;
  applyMeetingAudioRetention: () => Promise<unknown>;
  setMeetingScreenHints: (enabled: boolean) => Promise<unknown>;
}

/**
 * Stores one value as the table says. Rejects when the store refused it, before anything was
 * announced. Returns the keys whose value changed in the copy besides `key` (the re-derived
 * live-words switch after a pill position change).
 */
export async function writeSetting<K extends SettingKey>(
  effects: WriterEffects,
  key: K,
  value: MainSettings[K],
): Promise<Partial<MainSettings>> {
  const also: Partial<MainSettings> = {};
  if (key === "meetingScreenHints") {
    // The core stores this one itself.
    await effects.setMeetingScreenHints(value as boolean).catch(() => null);
    return also;
  }
  // Turning the history off empties it before anyone hears of the change.
  if (key === "recentRetention" && value === "off") await effects.clearRecent();
  await effects.store.set(key, value);
  await effects.store.save();
  const rule = WRITERS[key];
  if (rule.announce) await effects.emit("setting-changed", { key, value });
  if (rule.local) effects.dispatchLocal(key);
  if (key === "meetingAudioRetention") await effects.applyMeetingAudioRetention().catch(() => null);
  if (key === "devVisualizerPosition") {
    also.showLiveTranscriptBubble = resolveShowLiveTranscriptBubble(
      await effects.store.get("showLiveTranscriptBubble"),
      value as VisualizerPosition,
    );
  }
  return also;
}

/**
 * What to show for a key after its write failed: the value the store holds now, read as the
 * change listener reads it; `previous` when the store has nothing usable or cannot be reached.
 */
export async function heldValue<K extends SettingKey>(store: SettingsStore, key: K, previous: MainSettings[K]): Promise<MainSettings[K]> {
  let stored: unknown;
  try {
    stored = await store.get(key);
  } catch {
    return previous;
  }
  if (stored === undefined) return previous;
  const followed = applySettingChange({ [key]: previous } as unknown as MainSettings, { key, value: stored });
  if (followed) return followed[key];
  const sameShape = key === "inputDevice" ? stored === null || typeof stored === "string" : typeof stored === typeof previous;
  return sameShape ? (stored as MainSettings[K]) : previous;
}

// ---------------------------------------------------------------------------
// The change listener

const FOLLOWED_BOOLEANS: ReadonlySet<string> = new Set([
  // The core announces the value the system really took when it refuses a change.
  "launchAtLogin",
  "showDodoBar",
  "showLiveTranscriptBubble",
  "showInDock",
  "soundEffects",
  "muteMusic",
  "autoFormatting",
  "spokenCommands",
  "dictationPromotesWithSelection",
  "elevenLabsNoVerbatim",
]);

/**
 * The copy after a change announced by any window (this one included), or null when the key is
 * not followed here or the value has the wrong type.
 */
export function applySettingChange(copy: MainSettings, change: { key: string; value: unknown }): MainSettings | null {
  const { key, value } = change;
  const set = (patch: Partial<MainSettings>) => ({ ...copy, ...patch });
  if (FOLLOWED_BOOLEANS.has(key)) return typeof value === "boolean" ? set({ [key]: value }) : null;
  switch (key) {
    case "userProfile":
      return isWellFormedProfile(value) ? set({ userProfile: normalizeProfile(value) }) : null;
    case "language":
    case "translationTargetLanguage":
      return typeof value === "string" ? set({ [key]: value }) : null;
    case "measurementSystem":
      return value === "metric" || value === "imperial" ? set({ measurementSystem: value }) : null;
    case "spokenSnippets":
      return Array.isArray(value) ? set({ spokenSnippets: wellFormedCues(value) }) : null;
    case "localNotes":
      return Array.isArray(value) ? set({ localNotes: wellFormedNotes(value) }) : null;
    case "commandWebSearchProvider":
      return typeof value === "string" ? set({ commandWebSearchProvider: resolveCommandWebSearchProvider(value.trim().toLowerCase()) }) : null;
    case "commandFinanceProvider":
      return typeof value === "string" ? set({ commandFinanceProvider: resolveCommandFinanceProvider(value.trim()) }) : null;
    case "dictationCleanupModel":
      return typeof value === "string" ? set({ dictationCleanupModel: resolveDictationCleanupModel(value.trim()) }) : null;
    case "asrFinalizeTimeoutMs":
      return typeof value === "number" ? set({ asrFinalizeTimeoutMs: resolveAsrFinalizeTimeoutMs(value) }) : null;
    case "finalCleanupTimeoutMs":
      return typeof value === "number" ? set({ finalCleanupTimeoutMs: resolveFinalCleanupTimeoutMs(value) }) : null;
    default:
      return null;
  }
}

