import { describe, expect, it } from "vitest";
import { wordsFor } from "../platform/desktopWords";
import { DEFAULT_STATUS, type OfflineStatus, type PackChoice } from "../offline/status";
import { PIPELINES } from "../offline/pipelines";
import { consentText, isImportableLink, modeReadiness, packWritesText, readinessLine, systemAudioPrompt } from "./meetingMode";

const MAC = wordsFor("macos");
const LINUX = wordsFor("linux");

const pack = (id: string, over: Partial<PackChoice> = {}): PackChoice => ({
  id,
  downloadBytes: 1_000_000_000,
  downloaded: false,
  cachedBytes: 0,
  removableBytes: 0,
  eligible: true,
  reason: "",
  ...over,
});
const status = (over: Partial<OfflineStatus> = {}, packs: PackChoice[] = PIPELINES.map((p) => pack(p.id))): OfflineStatus => ({
  ...DEFAULT_STATUS,
  packs,
  ...over,
});
const smallMachine = [pack("essential-quick"), pack("essential-clear"), pack("essential-natural", { eligible: false }), pack("enhanced-polished", { eligible: false })];

describe("modeReadiness", () => {
  it("knows which packs write finished text", () => {
    expect(PIPELINES.filter((p) => packWritesText(p.id)).map((p) => p.id).sort()).toEqual(["enhanced-polished", "essential-natural"]);
  });

  it.each<[string, OfflineStatus, string, string, string]>([
    ["not examined yet", DEFAULT_STATUS, "Checking this Mac…", "Checking this Mac…", "Ready"],
    ["nothing downloaded", status(), "Needs local AI · 1.0 GB download", "Needs local AI · 1.0 GB download", "Ready"],
    ["Quick running", status({ phase: "ready", pack: "essential-quick", installed: "essential-quick" }), "Needs local AI · 1.0 GB download", "Local AI ready", "Ready"],
    ["Polished running", status({ phase: "ready", pack: "enhanced-polished", installed: "enhanced-polished" }), "Local AI ready", "Local AI ready", "Ready"],
    ["Natural installed, engine off", status({ installed: "essential-natural" }), "Starts local AI first", "Starts local AI first", "Ready"],
    ["Clear downloaded", status({}, PIPELINES.map((p) => pack(p.id, { downloaded: p.id === "essential-clear" }))), "Needs local AI · 1.0 GB download", "Starts local AI first", "Ready"],
    ["a small machine", status({}, smallMachine), "Needs a Mac with 16 GB of memory", "Needs local AI · 1.0 GB download", "Ready"],
    ["nothing eligible", status({}, PIPELINES.map((p) => pack(p.id, { eligible: false }))), "Needs a Mac with 16 GB of memory", "Not supported on this Mac", "Ready"],
  ])("%s: local %s, hybrid %s, cloud %s", (_, s, local, hybrid, cloud) => {
    expect(readinessLine("local", modeReadiness("local", s, MAC))).toBe(local);
    expect(readinessLine("hybrid", modeReadiness("hybrid", s, MAC))).toBe(hybrid);
    expect(readinessLine("cloud", modeReadiness("cloud", s, MAC))).toBe(cloud);
  });

  it("picks the pack to start or to download", () => {
    expect(modeReadiness("hybrid", status({}, smallMachine), MAC)).toEqual({ kind: "download", pack: "essential-clear", bytes: 1e9 });
    expect(modeReadiness("local", status({ installed: "essential-quick" }), MAC)).toEqual({ kind: "download", pack: "enhanced-polished", bytes: 1e9 });
    // The running pack comes before the preference list when it suits and is present.
    const running = status({ phase: "loading", pack: "essential-natural" }, PIPELINES.map((p) => pack(p.id, { downloaded: true })));
    expect(modeReadiness("local", running, MAC)).toEqual({ kind: "start", pack: "essential-natural" });
    expect(modeReadiness("hybrid", running, MAC)).toEqual({ kind: "start", pack: "essential-natural" });
  });

  it.each([
    [1_200_000_000, 200_000_000, "1.0 GB"],
    [999_999, 0, "1 MB"],
    [500, 900, "0 MB"],
  ])("a pack of %s bytes with %s cached reads %s", (downloadBytes, cachedBytes, size) => {
    const s = status({}, [pack("enhanced-polished", { downloadBytes, cachedBytes })]);
    expect(readinessLine("local", modeReadiness("local", s, MAC))).toBe(`Needs local AI · ${size} download`);
  });

  it("says computer where the desktop is not a Mac", () => {
    expect(readinessLine("local", modeReadiness("local", DEFAULT_STATUS, LINUX))).toBe("Checking this computer…");
    expect(readinessLine("local", modeReadiness("local", status({}, smallMachine), LINUX))).toBe("Needs a computer with 16 GB of memory");
  });
});

describe("the dialog's words", () => {
  it.each([
    ["https://www.youtube.com/watch?v=calm1", true],
    ["  http://example.com/a.mp3 ", true],
    ["ftp://example.com/a.mp3", false],
    ["javascript:alert(1)", false],
    ["not a link", false],
    ["", false],
  ])("link %j is importable: %s", (link, valid) => expect(isImportableLink(link)).toBe(valid));

  it("asks consent with the pack's name, size and memory", () => {
    const c = consentText("Fully Local", "enhanced-polished", 1_000_000_000, MAC);
    expect(c.text).toBe("Fully Local runs on this Mac with Zoviririz. Sorvane will download Polished (1.0 GB) once, then start it whenever a meeting needs it.");
    expect(c.facts[1]).toBe("Uses about 6 GB of memory while a meeting runs, then frees it.");
    expect(consentText("Hybrid", "unknown-pack", 0, LINUX).text).toBe(
      "Hybrid runs on this computer with Zoviririz. Sorvane will download the local models once, then start it whenever a meeting needs it.",
    );
    expect(consentText("Hybrid", "unknown-pack", 0, LINUX).facts[1]).toContain("about 4 GB");
  });

  it.each([
    ["notDetermined", false, "Allow computer audio?", ["ask"]],
    ["denied", false, "Computer audio is off", ["settings"]],
    ["notDetermined", true, "Include the call audio?", ["ask", "microphoneOnly"]],
    ["denied", true, "Call audio is off", ["microphoneOnly", "settings"]],
  ] as const)("the %s prompt with microphone %s is %s", (status, microphone, title, actions) => {
    for (const words of [MAC, LINUX]) {
      const p = systemAudioPrompt(status, microphone, words);
      expect(p.title).toBe(title);
      expect([p.main.action, ...(p.other ? [p.other.action] : [])]).toEqual(actions);
      // Only a Mac's prompt names the Mac's settings.
      expect(p.text.includes("macOS")).toBe(words === MAC);
    }
  });
});
