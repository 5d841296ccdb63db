import { describe, expect, it } from "vitest";
import type { HotkeyStatus } from "./hotkeyStatus";
import { wayWords } from "./hotkeyWay";

const status = (way: HotkeyStatus["way"], desktop: string, trigger: string | null = null): HotkeyStatus => ({
  role: "dictation",
  hotkey: "Option+Space",
  active: true,
  reason: null,
  inEffect: "Option+Space",
  way,
  desktop,
  trigger,
});

describe("wayWords", () => {
  it("says nothing where Sorvane takes the keys itself", () => expect(wayWords(status("grab", ""))).toBeNull());

  it.each([
    ["gnome", /GNOME/, true, /press once to start dictating and again to finish/],
    ["sway", /sway/, false, /hold the keys to dictate/],
    ["hyprland", /Hyprland/, false, /Add these lines/],
    ["", /your desktop/, true, /runs the command shown/],
  ] as const)("the desktop's own shortcuts on %j", (desktop, title, toggles, text) => {
    const words = wayWords(status("command", desktop));
    expect(words?.title).toMatch(title);
    expect(words?.toggles).toBe(toggles);
    expect(words?.text).toMatch(text);
  });

  it("names the keys the portal's desktop chose, once it has", () => {
    expect(wayWords(status("portal", "", "Ctrl+Alt+D"))?.text).toMatch(/bound dictation to Ctrl\+Alt\+D/);
    expect(wayWords(status("portal", ""))?.text).toMatch(/If it asks, allow them/);
  });
});
