import { describe, expect, it } from "vitest";
import { MemoryStore } from "../testing/memoryStore";
import {
  applySettingChange,
  heldValue,
  loadMainSettings,
  WRITERS,
  writeSetting,
  type MainSettings,
  type SettingKey,
  type WriterEffects,
} from "./mainSettings";

const context = { defaultHotkeys: { dictation: "Option+Space", command: "Option+K", translate: "Option+T" }, language: "en-US" };

// A profile whose pill style was already settled, so rows below see only their own write-backs.
const SETTLED_STYLE = { activeVisualizerStyle: "cat", dodoVisualizerDefaultApplied: true };

async function load(stored: Record<string, unknown>, language = "en-US") {
  const store = new MemoryStore({ ...SETTLED_STYLE, ...stored });
  const copy = await loadMainSettings(store, { ...context, language });
  return { store, copy };
}

describe("loading the main window's settings", () => {
  // stored → shown, written back (nothing: no write), and never announced (the load has no way to).
  const rows: Array<{ name: string; stored: Record<string, unknown>; language?: string; shown: Partial<MainSettings>; writtenBack: Record<string, unknown> | null }> = [
    {
      name: "an empty store in the US",
      stored: {},
      shown: { measurementSystem: "imperial", dictationCleanupModel: "", asrFinalizeTimeoutMs: 3000, finalCleanupTimeoutMs: 4000 },
      writtenBack: { measurementSystem: "imperial", dictationCleanupModel: "", asrFinalizeTimeoutMs: 3000, finalCleanupTimeoutMs: 4000 },
    },
    {
      name: "the pill style moves to dodo once per profile",
      stored: { measurementSystem: "metric", dictationCleanupModel: "", asrFinalizeTimeoutMs: 3000, finalCleanupTimeoutMs: 4000, dodoVisualizerDefaultApplied: null },
      shown: {},
      writtenBack: { activeVisualizerStyle: "dodo", dodoVisualizerDefaultApplied: true },
    },
    {
      name: "an empty store in Britain",
      stored: { dictationCleanupModel: "", asrFinalizeTimeoutMs: 3000, finalCleanupTimeoutMs: 4000 },
      language: "en_GB",
      shown: { measurementSystem: "metric" },
      writtenBack: { measurementSystem: "metric" },
    },
    {
      name: "values already as they should be",
      stored: { measurementSystem: "metric", dictationCleanupModel: "cerebras:gpt-oss-120b", asrFinalizeTimeoutMs: 500, finalCleanupTimeoutMs: 12000 },
      shown: { measurementSystem: "metric", dictationCleanupModel: "cerebras:gpt-oss-120b", asrFinalizeTimeoutMs: 500, finalCleanupTimeoutMs: 12000 },
      writtenBack: null,
    },
    {
      name: "a tie snaps to the smaller value",
      stored: { measurementSystem: "metric", dictationCleanupModel: "", asrFinalizeTimeoutMs: 4000, finalCleanupTimeoutMs: 3000 },
      shown: { asrFinalizeTimeoutMs: 3000, finalCleanupTimeoutMs: 2000 },
      writtenBack: { asrFinalizeTimeoutMs: 3000, finalCleanupTimeoutMs: 2000 },
    },
    {
      name: "snapping up and a text instead of a number",
      stored: { measurementSystem: "metric", dictationCleanupModel: "", asrFinalizeTimeoutMs: 7000, finalCleanupTimeoutMs: "4000" },
      shown: { asrFinalizeTimeoutMs: 8000, finalCleanupTimeoutMs: 4000 },
      writtenBack: { asrFinalizeTimeoutMs: 8000, finalCleanupTimeoutMs: 4000 },
    },
    {
      name: "6500 is a tie between 5000 and 8000",
      stored: { measurementSystem: "metric", dictationCleanupModel: "", asrFinalizeTimeoutMs: 6500, finalCleanupTimeoutMs: 4000 },
      shown: { asrFinalizeTimeoutMs: 5000 },
      writtenBack: { asrFinalizeTimeoutMs: 5000 },
    },
    {
      name: "an unknown cleanup model falls back to the service default",
      stored: { measurementSystem: "metric", dictationCleanupModel: "gpt-9", asrFinalizeTimeoutMs: 3000, finalCleanupTimeoutMs: 4000 },
      shown: { dictationCleanupModel: "" },
      writtenBack: { dictationCleanupModel: "" },
    },
    {
      name: "providers: Firecrawl in other capitals is read but left; multiProvider misspelled is rewritten",
      stored: {
        measurementSystem: "metric",
        dictationCleanupModel: "",
        asrFinalizeTimeoutMs: 3000,
        finalCleanupTimeoutMs: 4000,
        commandWebSearchProvider: " Firecrawl ",
        commandFinanceProvider: "MultiProvider",
      },
      shown: { commandWebSearchProvider: "firecrawl", commandFinanceProvider: "yfinance" },
      writtenBack: { commandFinanceProvider: "yfinance" },
    },
    {
      name: "an unknown search provider is rewritten to brave",
      stored: { measurementSystem: "metric", dictationCleanupModel: "", asrFinalizeTimeoutMs: 3000, finalCleanupTimeoutMs: 4000, commandWebSearchProvider: "bing" },
      shown: { commandWebSearchProvider: "brave" },
      writtenBack: { commandWebSearchProvider: "brave" },
    },
    {
      name: "defaults of the plain reads",
      stored: { measurementSystem: "metric", dictationCleanupModel: "", asrFinalizeTimeoutMs: 3000, finalCleanupTimeoutMs: 4000, devVisualizerPosition: "bottom", meetingEngine: "local" },
      shown: {
        launchAtLogin: false,
        showInDock: true,
        devVisualizerPosition: "bottom",
        showLiveTranscriptBubble: true,
        language: "en",
        translationTargetLanguage: "es",
        recentRetention: "24h",
        meetingAudioRetention: "keep",
        meetingScreenHints: false,
        meetingMode: "local",
        inputDevice: null,
        hotkey: "Option+Space",
        translateHotkey: "Option+T",
        userProfile: {},
      },
      writtenBack: null,
    },
    {
      name: "lists and profile are cleaned",
      stored: {
        measurementSystem: "metric",
        dictationCleanupModel: "",
        asrFinalizeTimeoutMs: 3000,
        finalCleanupTimeoutMs: 4000,
        userProfile: { fullName: "Ada King Lovelace", phone: " 12 " },
        spokenSnippets: [
          { id: "a", trigger: "sig", expansion: "Ada", updatedAt: "2026-01-01" },
          { id: "b", trigger: 3 },
          { id: "c", trigger: "addr", expansion: "London", updatedAt: "2026-02-01" },
        ],
        localNotes: "not a list",
        recentRetention: "2w",
      },
      shown: {
        userProfile: { firstName: "Ada", lastName: "King Lovelace", phone: "12" },
        spokenSnippets: [
          { id: "c", trigger: "addr", expansion: "London", updatedAt: "2026-02-01" },
          { id: "a", trigger: "sig", expansion: "Ada", updatedAt: "2026-01-01" },
        ],
        localNotes: [],
        recentRetention: "24h",
      },
      writtenBack: null,
    },
  ];

  it.each(rows)("$name", async ({ stored, language, shown, writtenBack }) => {
    const { store, copy } = await load(stored, language);
    expect(copy).toMatchObject(shown);
    if (writtenBack === null) {
      expect(store.writes()).toEqual([]);
    } else {
      const sets = Object.fromEntries(store.writes().filter((w) => w.op === "set").map((w) => [w.key, w.value]));
      expect(sets).toEqual(writtenBack);
      // One save, after every set.
      expect(store.writes().at(-1)).toEqual({ op: "save" });
      expect(store.writes().filter((w) => w.op === "save")).toHaveLength(1);
    }
  });
});

function recordingEffects(store: MemoryStore, calls: string[]): WriterEffects {
  return {
    store: {
      get: (key) => store.get(key),
      set: async (key, value) => {
        calls.push(`set ${key}`);
        await store.set(key, value);
      },
      setIfUnchanged: async (entries) => {
        for (const { key } of entries) calls.push(`set ${key}`);
        return store.setIfUnchanged(entries);
      },
      save: async () => {
        calls.push("save");
        await store.save();
      },
    },
    emit: async (event, payload) => {
      calls.push(`emit ${event} ${JSON.stringify(payload)}`);
    },
    dispatchLocal: (key) => calls.push(`local ${key}`),
    clearRecent: async () => calls.push("recent_clear"),
    applyMeetingAudioRetention: async () => {
      calls.push("meetings_apply_audio_retention");
      throw new Error("no meetings yet");
    },
    setMeetingScreenHints: async (enabled) => calls.push(`meeting_screen_hints_set ${enabled}`),
  };
}

describe("the writers", () => {
  // Driven by the writers table itself: every key gets written once, and what happened must
  // match its rule; the side calls are listed where a key has one.
  const sample: Partial<Record<SettingKey, unknown>> = {
    language: "de",
    measurementSystem: "metric",
    translationTargetLanguage: "fr",
    inputDevice: null,
    recentRetention: "off",
    meetingAudioRetention: "30d",
    meetingMode: "hybrid",
    meetingScreenHints: true,
    userProfile: { firstName: "Ada" },
    spokenSnippets: [],
    localNotes: [],
    hotkey: "Control+Space",
    commandHotkey: "Control+K",
    translateHotkey: "Control+T",
    devVisualizerPosition: "bottom",
    dictationCleanupModel: "cerebras:gpt-oss-120b",
    asrFinalizeTimeoutMs: 500,
    finalCleanupTimeoutMs: 8000,
    commandWebSearchProvider: "firecrawl",
    commandFinanceProvider: "multiProvider",
  };
  const sideCallsBefore: Partial<Record<SettingKey, string[]>> = { recentRetention: ["recent_clear"] };
  const sideCallsAfter: Partial<Record<SettingKey, string[]>> = { meetingAudioRetention: ["meetings_apply_audio_retention"] };

  it.each(Object.keys(WRITERS) as SettingKey[])("%s", async (key) => {
    const store = new MemoryStore({ showLiveTranscriptBubble: false });
    const calls: string[] = [];
    const value = key in sample ? sample[key] : false;
    await writeSetting(recordingEffects(store, calls), key, value as never);
    if (key === "meetingScreenHints") {
      // Stored by the core's command, not here.
      expect(calls).toEqual(["meeting_screen_hints_set true"]);
      return;
    }
    const rule = WRITERS[key];
    const expected = [
      ...(sideCallsBefore[key] ?? []),
      `set ${key}`,
      "save",
      ...(rule.announce ? [`emit setting-changed ${JSON.stringify({ key, value })}`] : []),
      ...(rule.local ? [`local ${key}`] : []),
      ...(sideCallsAfter[key] ?? []),
    ];
    expect(calls).toEqual(expected);
    expect(store.map.get(key)).toEqual(value);
  });

  it("the table says what each key announces", () => {
    const announced = (Object.keys(WRITERS) as SettingKey[]).filter((k) => WRITERS[k].announce).sort();
    const local = (Object.keys(WRITERS) as SettingKey[]).filter((k) => WRITERS[k].local).sort();
    expect(local).toEqual(
      [
        "autoFormatting",
        "dictationPromotesWithSelection",
        "showDodoBar",
        "showLiveTranscriptBubble",
        "launchAtLogin",
        "showInDock",
        "soundEffects",
        "muteMusic",
        "spokenCommands",
        "language",
        "measurementSystem",
        "translationTargetLanguage",
        "userProfile",
        "spokenSnippets",
        "localNotes",
      ].sort(),
    );
    expect(announced.filter((k) => !WRITERS[k].local)).toEqual(
      [
        "inputDevice",
        "recentRetention",
        "hotkey",
        "commandHotkey",
        "translateHotkey",
        "devVisualizerPosition",
        "dictationCleanupModel",
        "elevenLabsNoVerbatim",
        "asrFinalizeTimeoutMs",
        "finalCleanupTimeoutMs",
        "commandWebSearchProvider",
        "commandFinanceProvider",
      ].sort(),
    );
  });

  it("a pill position change re-derives the live words from the store", async () => {
    const cases: Array<[unknown, "bottom" | "notch", boolean]> = [
      [undefined, "bottom", true],
      [undefined, "notch", false],
      [false, "bottom", false],
    ];
    for (const [stored, position, live] of cases) {
      const store = new MemoryStore(stored === undefined ? {} : { showLiveTranscriptBubble: stored });
      const also = await writeSetting(recordingEffects(store, []), "devVisualizerPosition", position);
      expect(also).toEqual({ showLiveTranscriptBubble: live });
    }
  });

  it("a refused save announces nothing, and the page shows what the store holds", async () => {
    const store = new MemoryStore({ language: "en" });
    const calls: string[] = [];
    store.failNext = { save: new Error("disk full") };
    await expect(writeSetting(recordingEffects(store, calls), "language", "de")).rejects.toThrow("disk full");
    expect(calls).toEqual(["set language", "save"]);
    // The core's map took the value even though the file did not: that is what it holds.
    expect(await heldValue(store, "language", "en")).toBe("de");
    store.failNext = { get: new Error("gone") };
    expect(await heldValue(store, "language", "en")).toBe("en");
    expect(await heldValue(new MemoryStore({ asrFinalizeTimeoutMs: 4000 }), "asrFinalizeTimeoutMs", 500)).toBe(3000);
  });
});

describe("following changes made elsewhere", () => {
  const base = async () => (await load({ measurementSystem: "metric", dictationCleanupModel: "", asrFinalizeTimeoutMs: 3000, finalCleanupTimeoutMs: 4000 })).copy;
  const rows: Array<[string, unknown, Partial<MainSettings> | null]> = [
    ["showInDock", false, { showInDock: false }],
    ["showInDock", "no", null],
    ["language", "de", { language: "de" }],
    ["language", 7, null],
    ["measurementSystem", "imperial", { measurementSystem: "imperial" }],
    ["measurementSystem", "kelvin", null],
    ["userProfile", { fullName: "Grace Hopper" }, { userProfile: { firstName: "Grace", lastName: "Hopper" } }],
    ["userProfile", { firstName: 3 }, null],
    ["commandWebSearchProvider", " FIRECRAWL ", { commandWebSearchProvider: "firecrawl" }],
    ["commandFinanceProvider", " multiProvider", { commandFinanceProvider: "multiProvider" }],
    ["dictationCleanupModel", "nope", { dictationCleanupModel: "" }],
    ["asrFinalizeTimeoutMs", 125, { asrFinalizeTimeoutMs: 0 }],
    ["finalCleanupTimeoutMs", 11000, { finalCleanupTimeoutMs: 12000 }],
    ["hotkey", "Control+Space", null],
    ["launchAtLogin", false, { launchAtLogin: false }],
    ["launchAtLogin", "off", null],
    ["inputDevice", "USB Mic", null],
  ];
  it.each(rows)("%s = %j", async (key, value, patch) => {
    const copy = await base();
    const next = applySettingChange(copy, { key, value });
    if (patch === null) expect(next).toBeNull();
    else expect(next).toEqual({ ...copy, ...patch });
  });
});
