// The engine's own table, as the core is built with it.
import coreTables from "../../../src/offline/catalogue_tables.cpp?raw";
import { describe, expect, it } from "vitest";
import { wordsFor } from "../platform/desktopWords";
import { ABILITIES, DEMO } from "./demo";
import { PIPELINES } from "./pipelines";
import { knobStretch, nearestStop, sliderPosition, stopAfterKey } from "./slider";
import {
  activityLabel,
  chosenOption,
  DEFAULT_STATUS,
  entryTooltip,
  fitSummary,
  formatBytes,
  goButtonState,
  headerBadge,
  machineWords,
  phaseLabel,
  removeAllText,
  removeOneText,
  setupProgress,
  type OfflineStatus,
  type PackChoice,
} from "./status";

const MAC = machineWords(wordsFor("macos"));
const LINUX = machineWords(wordsFor("linux"));

const pack = (id: string, over: Partial<PackChoice> = {}): PackChoice => ({
  id,
  downloadBytes: 1_030_698_738,
  downloaded: false,
  cachedBytes: 0,
  removableBytes: 0,
  eligible: true,
  reason: "",
  ...over,
});
const allPacks = (over: Record<string, Partial<PackChoice>> = {}) => PIPELINES.map((p) => pack(p.id, over[p.id]));
const status = (over: Partial<OfflineStatus> = {}): OfflineStatus => ({ ...DEFAULT_STATUS, packs: allPacks(), ...over });

describe("the pipelines table", () => {
  it("is the engine's table, key for key and in order", () => {
    const match = /builtin_pipelines_json\(\) \{\s*return R"json\(([\s\S]*?)\)json"/.exec(coreTables);
    expect(match).not.toBeNull();
    const core = JSON.parse(match![1]) as unknown[];
    expect(JSON.stringify(PIPELINES)).toBe(JSON.stringify(core));
    expect(PIPELINES.map((p) => Object.keys(p).length)).toEqual([16, 16, 16, 16]);
  });
});

describe("phaseLabel", () => {
  it.each([
    ["off", "Off"],
    ["standby", "Off · Ready to start"],
    ["downloading", "Downloading"],
    ["verifying", "Verifying files"],
    ["installing", "Installing"],
    ["loading", "Getting ready"],
    ["checking", "Checking speed"],
    ["ready", "On"],
    ["failed", "Needs attention"],
    ["paused", "Off"],
    ["toString", "Off"],
  ])("%s reads %s", (phase, label) => expect(phaseLabel(phase)).toBe(label));

  it("uses U+00B7 between the words of standby", () => expect(phaseLabel("standby")).toContain("\u00b7"));
});

describe("formatBytes", () => {
  it.each([
    [1_030_698_738, "1.0 GB"],
    [352_078, "1 MB"],
    [0, "0 MB"],
    [1, "1 MB"],
    [999_000_001, "1000 MB"],
    [1e9, "1.0 GB"],
    [2_449_999_999, "2.4 GB"],
    [1e12, "1.0 TB"],
    [3_250_000_000_000, "3.3 TB"],
  ])("%d bytes read %s", (bytes, text) => expect(formatBytes(bytes)).toBe(text));
});

describe("setupProgress", () => {
  it.each<[Partial<OfflineStatus>, number | null, string, string, number | null, string]>([
    [{ phase: "downloading", downloadBytes: 0 }, null, "Downloading AI models", "Connecting to the download server…", 0, "current todo todo todo todo"],
    [{ phase: "downloading", downloadBytes: 1_030_698_738, downloadedBytes: 432_893_470 }, 42, "Downloading AI models", "433 MB of 1.0 GB", 0, "current todo todo todo todo"],
    [{ phase: "downloading", downloadBytes: 100, downloadedBytes: 250 }, 100, "Downloading AI models", "1 MB of 1 MB", 0, "current todo todo todo todo"],
    [{ phase: "verifying", downloadBytes: 200, downloadedBytes: 199 }, 99, "Verifying AI files", "Checking file integrity before continuing.", 0, "current todo todo todo todo"],
    [{ phase: "installing", downloadBytes: 200, downloadedBytes: 200 }, null, "Installing AI files", "Unpacking the downloaded files.", 1, "done current todo todo todo"],
    [{ phase: "loading" }, null, "Loading local AI", "Getting your on-device models ready.", 2, "done done current todo todo"],
    [{ phase: "checking" }, null, "Checking performance", "Warming up and running a real dictation speed check.", 3, "done done done current todo"],
    [{ phase: "ready" }, null, "Ready for offline dictation", "All checks passed. Ready for offline dictation.", 4, "done done done done done"],
    [{ phase: "failed" }, null, "Setup didn’t finish", "Retry to continue setup, or remove the downloaded files.", null, "todo todo todo todo todo"],
    [{ phase: "off" }, null, "Preparing Zoviririz", "", null, "todo todo todo todo todo"],
  ])("%j", (over, percent, label, detail, current, steps) => {
    const p = setupProgress(status(over));
    expect([p.percent, p.label, p.detail, p.current, p.steps.join(" ")]).toEqual([percent, label, detail, current, steps]);
  });
});

describe("fitSummary", () => {
  it.each<[string, PackChoice[], boolean, string, string]>([
    ["no packs yet", [], true, "Checking what this Mac can run…", "Checking what this computer can run…"],
    ["all four", allPacks(), true, "This Mac can run all four", "This computer can run all four"],
    ["none", allPacks(Object.fromEntries(PIPELINES.map((p) => [p.id, { eligible: false }]))), false, "This Mac doesn’t have enough power for Zoviririz", "This computer doesn’t have enough power for Zoviririz"],
    ["two", allPacks({ "essential-natural": { eligible: false }, "enhanced-polished": { eligible: false } }), false, "This Mac can run Quick and Clear", "This computer can run Quick and Clear"],
    ["three", allPacks({ "essential-natural": { eligible: false } }), false, "This Mac can run Quick, Clear and Polished", "This computer can run Quick, Clear and Polished"],
    ["one", allPacks({ "essential-clear": { eligible: false }, "essential-natural": { eligible: false }, "enhanced-polished": { eligible: false } }), false, "This Mac can run Quick", "This computer can run Quick"],
  ])("%s", (_, packs, fits, mac, linux) => {
    expect(fitSummary(packs, MAC)).toEqual({ fits, text: mac });
    expect(fitSummary(packs, LINUX)).toEqual({ fits, text: linux });
  });
});

describe("the option the page opens on", () => {
  const clearLocked = allPacks({ "essential-quick": { eligible: false }, "essential-clear": { eligible: false } });
  it.each<[string, string | null, Partial<OfflineStatus>, string]>([
    ["the picked one first", "enhanced-polished", { pack: "essential-quick", installed: "essential-natural" }, "enhanced-polished"],
    ["then the selected pack", null, { pack: "essential-quick", installed: "essential-natural" }, "essential-quick"],
    ["then the installed pack", null, { installed: "essential-natural" }, "essential-natural"],
    ["Clear when it fits", null, {}, "essential-clear"],
    ["Clear before the packs are known", null, { packs: [] }, "essential-clear"],
    ["the first that fits when Clear does not", null, { packs: clearLocked }, "essential-natural"],
    ["Clear for an id the table lacks", null, { pack: "test-chunked" }, "essential-clear"],
  ])("%s", (_, picked, over, option) => expect(chosenOption(picked, status(over))).toBe(option));
});

describe("goButtonState", () => {
  const cases: Array<[string, string, Partial<OfflineStatus>, boolean, unknown]> = [
    ["no pack entry yet", "essential-clear", { packs: [] }, false, { kind: "checking", text: "Checking your Mac…" }],
    [
      "too big",
      "enhanced-polished",
      { packs: allPacks({ "enhanced-polished": { eligible: false, reason: "Needs 16 GB of memory." } }) },
      false,
      { kind: "tooBig", text: "Your Mac doesn’t have enough power for Polished. Pick a smaller one to use Zoviririz.", tooltip: "Needs 16 GB of memory." },
    ],
    ["on", "essential-clear", { pack: "essential-clear", installed: "essential-clear", phase: "ready", dictation: true }, false, { kind: "on", text: "Clear is on. Turn it off with the Zoviririz switch in the sidebar." }],
    ["not here", "essential-clear", {}, false, { kind: "button", text: "Get Clear and turn on", download: true, disabled: false, hint: "About 3 minutes, one time" }],
    ["partly here", "essential-clear", { packs: allPacks({ "essential-clear": { cachedBytes: 5 } }) }, true, { kind: "button", text: "Finish downloading Clear", download: true, disabled: true, hint: "About 3 minutes, one time" }],
    ["downloaded", "essential-natural", { packs: allPacks({ "essential-natural": { downloaded: true } }) }, false, { kind: "button", text: "Turn on Natural", download: false, disabled: false, hint: "It’s already on your Mac, so no internet is needed." }],
    ["installed, another on", "essential-quick", { pack: "essential-clear", installed: "essential-quick", phase: "ready", dictation: true }, false, { kind: "button", text: "Switch to Quick", download: false, disabled: false, hint: "It’s already on your Mac, so no internet is needed." }],
    ["installed, meetings only", "essential-quick", { pack: "essential-quick", installed: "essential-quick", phase: "ready", dictation: false }, false, { kind: "button", text: "Turn on Quick", download: false, disabled: false, hint: "It’s already on your Mac, so no internet is needed." }],
  ];
  it.each(cases)("%s", (_, option, over, busy, expected) => expect(goButtonState(option, status(over), busy, MAC)).toEqual(expected));

  it("names this computer on Linux", () => {
    expect(goButtonState("essential-clear", status({ packs: [] }), false, LINUX)).toEqual({ kind: "checking", text: "Checking your computer…" });
    const here = goButtonState("essential-clear", status({ installed: "essential-clear" }), false, LINUX);
    expect(here).toMatchObject({ hint: "It’s already on your computer, so no internet is needed." });
  });
});

describe("summaries", () => {
  it.each<[Partial<OfflineStatus>, string, string]>([
    [{ packs: [] }, "Off. Open Zoviririz settings.", "Off"],
    [{ phase: "standby" }, "Off · Ready to start. Open Zoviririz settings.", "Off · Ready to start"],
    [{ phase: "downloading" }, "Downloading AI models. Open Zoviririz settings.", "Downloading"],
    [{ phase: "ready", dictation: true }, "Ready for offline dictation. Open Zoviririz settings.", "On"],
    [{ phase: "ready", dictation: false }, "Ready for offline dictation. Open Zoviririz settings.", "Off"],
    [{ phase: "failed" }, "Setup didn’t finish. Open Zoviririz settings.", "Needs attention"],
  ])("%j: popover tooltip and header badge", (over, tooltip, badge) => {
    expect(entryTooltip(status(over))).toBe(tooltip);
    expect(headerBadge(status(over))).toBe(badge);
  });

  it("the activity label follows setup, then the busy state", () => {
    expect(activityLabel(status({ phase: "loading" }), true)).toBe("Loading local AI");
    expect(activityLabel(status({ phase: "off" }), true)).toBe("Applying Zoviririz changes");
    expect(activityLabel(status({ phase: "ready" }), false)).toBe("Ready for offline dictation");
  });
});

describe("remove dialogs", () => {
  it("say what goes and whether Zoviririz turns off first", () => {
    const packs = allPacks({ "enhanced-polished": { removableBytes: 2_449_999_999, cachedBytes: 3e9 } });
    expect(removeOneText("enhanced-polished", status({ packs }), MAC)).toEqual({
      title: "Remove Polished from this Mac?",
      text: "This frees 2.4 GB. Anything another downloaded choice also uses stays. You can download Polished again anytime.",
      note: null,
      danger: "Remove",
    });
    const inUse = removeOneText("enhanced-polished", status({ packs, pack: "enhanced-polished", phase: "standby" }), LINUX);
    expect(inUse).toMatchObject({ title: "Remove Polished from this computer?", note: "Polished is in use, so Zoviririz turns off first.", danger: "Turn off and remove" });
    expect(removeOneText("enhanced-polished", status({ packs, pack: "enhanced-polished", phase: "failed" }), MAC).note).toBeNull();
    expect(removeOneText("test-chunked", status(), MAC).title).toBe("Remove Zoviririz from this Mac?");
    expect(removeAllText(LINUX).text).toBe(
      "This turns Zoviririz off and removes every downloaded AI from your computer, including unfinished downloads. Your notes, dictionary, and settings stay.",
    );
  });
});

describe("the page's words", () => {
  it("use the typographic characters", () => {
    expect(ABILITIES.map((a) => a.label)).toEqual([
      "Spells names right, like Tsavrenne",
      "Takes out \u201cum\u201d and \u201cuh\u201d",
      "Translation and Cues still work",
      "Fixes \u201csix, no seven\u201d to just \u201cseven\u201d",
    ]);
    expect(DEMO["essential-quick"].typed.find((p) => p.wrong)?.text).toBe("Chavren");
    expect(setupProgress(status({ phase: "failed" })).label).toBe("Setup didn\u2019t finish");
    expect(setupProgress(status({ phase: "downloading" })).detail.endsWith("\u2026")).toBe(true);
  });
});

describe("the slider", () => {
  it.each([
    [100, 0, 0],
    [150, 0, 0],
    [198, 0.16, 0],
    [225, 0.25, 1],
    [300, 0.5, 2],
    [375, 0.75, 2],
    [450, 1, 3],
    [600, 1, 3],
  ])("a pointer at x %d on a track at 100, 400 wide, is at %d and nearest stop %d", (x, position, stop) => {
    expect(sliderPosition(x, 100, 400)).toBeCloseTo(position, 5);
    expect(nearestStop(sliderPosition(x, 100, 400))).toBe(stop);
  });

  it("stretches the knob with the speed, up to 0.35", () => {
    expect([knobStretch(0), knobStretch(1), knobStretch(-1), knobStretch(5)]).toEqual([0, 0.18, 0.18, 0.35]);
  });

  it.each([
    ["ArrowRight", 1, 2],
    ["ArrowUp", 3, 3],
    ["ArrowLeft", 1, 0],
    ["ArrowDown", 0, 0],
    ["Enter", 1, null],
  ])("%s from stop %d goes to %s", (key, from, to) => expect(stopAfterKey(key, from)).toBe(to));
});
