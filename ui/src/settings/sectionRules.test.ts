import { describe, expect, it } from "vitest";
import { requestedSection } from "../shell/frame/MainFrame";
import { logLineColor } from "./developer/DeveloperSection";
import { microphoneChoices } from "./sections/General";
import { filterRail } from "./SettingsModal";
import { parseRows } from "../permissions/rows";
import { setupWanted } from "../permissions/setup";

describe("the Settings rail's search", () => {
  const rows: Array<[string, boolean, Array<[string, string[]]>]> = [
    ["", false, [["Account", ["details"]], ["App", ["general", "shortcuts", "appearance"]], ["System", ["privacy", "system"]]]],
    ["", true, [["Account", ["details"]], ["App", ["general", "shortcuts", "appearance"]], ["System", ["privacy", "system"]], ["Advanced", ["developer"]]]],
    ["music", false, [["System", ["system"]]]],
    ["  MUSIC ", true, [["System", ["system"]]]],
    ["pipeline", false, []],
    ["pipeline", true, [["Advanced", ["developer"]]]],
    ["general", false, [["App", ["general"]]]],
    ["sign out", false, [["Account", ["details"]]]],
    ["zoviririz", false, [["System", ["privacy"]]]],
  ];
  it.each(rows)("%j (developer %s)", (search, developer, expected) => {
    expect(filterRail(search, developer).map((g) => [g.label, g.sections])).toEqual(expected);
  });
});

describe("the microphone list", () => {
  const rows: Array<{ name: string; saved: string | null; def: string | null; devices: string[]; labels: string[]; selected: string; description: string }> = [
    { name: "nothing listed or saved", saved: null, def: null, devices: [], labels: ["System Default (auto)"], selected: "", description: "System Default (auto)" },
    {
      name: "a known default",
      saved: null,
      def: "MacBook Mic",
      devices: ["MacBook Mic", "USB Mic"],
      labels: ["System Default (MacBook Mic)", "MacBook Mic", "USB Mic"],
      selected: "",
      description: "System Default (MacBook Mic)",
    },
    { name: "a saved device that is present", saved: "USB Mic", def: null, devices: ["USB Mic"], labels: ["System Default (auto)", "USB Mic"], selected: "USB Mic", description: "USB Mic" },
    {
      name: "a saved device unplugged",
      saved: "USB Mic",
      def: "MacBook Mic",
      devices: ["MacBook Mic"],
      labels: ["System Default (MacBook Mic)", "USB Mic (Unavailable)", "MacBook Mic"],
      selected: "USB Mic",
      description: "USB Mic (Unavailable)",
    },
  ];
  it.each(rows)("$name", ({ saved, def, devices, labels, selected, description }) => {
    const mic = microphoneChoices(saved, def, devices);
    expect(mic.choices.map((c) => c.label)).toEqual(labels);
    expect(mic.selected).toBe(selected);
    expect(mic.description).toBe(description);
  });
});

describe("small rules of the sections", () => {
  it.each([
    ["[ASR] ✗ failed", "#FF6B6B"],
    ["[ASR] ✓ ok ✗ later", "#FF6B6B"],
    ["[Cleanup] ✓ done", "#00FF41"],
    ["[Host] plain", "#C8C8C8"],
  ])("log line %j is drawn in %s", (line, color) => expect(logLineColor(line)).toBe(color));

  it.each([
    [{ section: "appearance" }, "appearance"],
    [{ section: "developer" }, "developer"],
    [{ section: "nowhere" }, undefined],
    [null, undefined],
    ["general", undefined],
  ])('"open-settings" %j asks for %s', (payload, section) => expect(requestedSection(payload)).toBe(section));

  it.each([
    [[{ id: "microphone", status: "granted", required: true }], false],
    [[{ id: "microphone", status: "denied", required: true }], true],
    [[{ id: "accessibility", status: "unavailable", required: true }], false],
    [[{ id: "systemAudio", status: "denied", required: false }], false],
    ["not a list", false],
  ])("permissions %j need attention: %s", (answer, flagged) => expect(setupWanted(parseRows(answer))).toBe(flagged));
});
