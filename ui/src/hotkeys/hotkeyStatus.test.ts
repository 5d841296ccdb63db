import { describe, expect, it } from "vitest";
import { hotkeyIssue, type HotkeyStatus } from "./hotkeyStatus";

const way = { way: "grab", desktop: "", trigger: null } as const;
const statuses: HotkeyStatus[] = [
  { role: "dictation", hotkey: "Control+Shift+K", active: false, reason: "taken by Openbox (ShowMenu)", inEffect: "Option+Space", ...way },
  { role: "command", hotkey: "Option+Shift+Space", active: true, reason: null, inEffect: "Option+Shift+Space", ...way },
  { role: "translate", hotkey: "Control+Shift+Space", active: false, reason: null, inEffect: null, ...way },
];

describe("hotkeyIssue", () => {
  it.each([
    ["dictation", { role: "dictation", hotkey: "Control+Shift+K", reason: "taken by Openbox (ShowMenu)", inEffect: "Option+Space" }],
    ["command", null],
    // No reason given still reads as not working.
    ["translate", { role: "translate", hotkey: "Control+Shift+Space", reason: "not registered", inEffect: null }],
  ] as const)("%s → %j", (role, want) => expect(hotkeyIssue(statuses, role)).toEqual(want));

  it("names nothing while the status is unknown", () => expect(hotkeyIssue(null, "dictation")).toBeNull());
});
