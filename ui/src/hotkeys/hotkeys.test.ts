import { describe, expect, it, vi } from "vitest";
import { wordsFor } from "../platform/desktopWords";
import {
  buildConflicts,
  conflictQuery,
  firstRunSwitch,
  hotkeySymbols,
  HotkeyRecorder,
  keyCaps,
  keyToken,
  sectionSubtitle,
  sortTokens,
  type HotkeyConflict,
  type HotkeyRole,
  type Hotkeys,
  type KeyLike,
} from "./hotkeys";

const LEFT = 1;
const RIGHT = 2;
const key = (key: string, location = 0, code = ""): KeyLike => ({ key, code, location });

describe("key tokens", () => {
  it.each<[KeyLike, string]>([
    [key("Alt", LEFT), "OptionLeft"],
    [key("Alt", RIGHT), "OptionRight"],
    [key("Meta", RIGHT), "CommandRight"],
    [key("Control"), "Control"],
    [key("Shift", LEFT), "ShiftLeft"],
    [key(" ", 0, "Space"), "Space"],
    [key("\u00a0"), "Space"],
    [key("Unidentified", 0, "Space"), "Space"],
    [key("k", 0, "KeyK"), "K"],
    [key("ß"), "SS"],
    [key("CapsLock"), "CapsLock"],
    [key("Fn"), "Fn"],
    [key("F5", 0, "F5"), "F5"],
    [key("Enter", 0, "Enter"), "Enter"],
  ])("%o is %s", (event, token) => expect(keyToken(event)).toBe(token));

  it.each<[string[], string]>([
    [["Space", "OptionLeft"], "OptionLeft+Space"],
    [["Space", "ShiftLeft", "ControlLeft"], "ControlLeft+ShiftLeft+Space"],
    [["CommandRight", "ShiftLeft", "K"], "ShiftLeft+CommandRight+K"],
    [["Shift", "Option", "Control", "Space"], "Control+Option+Shift+Space"],
    [["CapsLock", "Fn", "Command", "CommandLeft"], "CommandLeft+Command+Fn+CapsLock"],
    [["Space", "F5", "A"], "A+F5+Space"],
    [["OptionRight", "OptionLeft", "Option"], "OptionLeft+OptionRight+Option"],
  ])("%j sorts to %s", (tokens, joined) => expect(sortTokens(tokens).join("+")).toBe(joined));

  it("draws modifiers as symbols and every other token as written", () => {
    expect(keyCaps("OptionLeft+Space")).toEqual(["⌥L", "Space"]);
    expect(keyCaps("ControlRight+Command+ShiftLeft+CapsLock+Fn+F5")).toEqual(["⌃R", "⌘", "⇧L", "⇪", "Fn", "F5"]);
    expect(hotkeySymbols("Control+Option+Space")).toBe("⌃⌥Space");
  });

  it("names the keys of a Linux desktop, sides spelled out", () => {
    const linux = wordsFor("linux");
    expect(keyCaps("OptionRight+Space", linux)).toEqual(["Right Alt", "Space"]);
    expect(keyCaps("Control+Command+ShiftLeft+CapsLock+F5", linux)).toEqual(["Ctrl", "Super", "Left Shift", "Caps Lock", "F5"]);
    expect(hotkeySymbols("Control+Option+Space", linux)).toBe("Ctrl+Alt+Space");
  });
});

describe("the recorder", () => {
  type Step = ["down", KeyLike] | ["up"] | ["wait", number];
  function record(steps: Step[], fnAllowed = true) {
    vi.useFakeTimers();
    try {
      const recorded: Array<[HotkeyRole, string]> = [];
      const roles: Array<HotkeyRole | null> = [];
      let refused = 0;
      const r = new HotkeyRecorder({
        onRecorded: (role, hotkey) => recorded.push([role, hotkey]),
        onChange: (role) => roles.push(role),
        fnAllowed: () => fnAllowed,
        onFnRefused: () => refused++,
      });
      r.start("dictation");
      for (const step of steps) {
        if (step[0] === "down") r.keyDown(step[1]);
        else if (step[0] === "up") r.keyUp();
        else vi.advanceTimersByTime(step[1]);
      }
      return { recorded: recorded.map(([, h]) => h), recording: r.recording, refused, roles };
    } finally {
      vi.useRealTimers();
    }
  }

  it.each<[string, Step[], string[], HotkeyRole | null]>([
    ["left Option then Space, released", [["down", key("Alt", LEFT)], ["down", key(" ", 0, "Space")], ["up"]], ["OptionLeft+Space"], null],
    ["right Option alone, released", [["down", key("Alt", RIGHT)], ["up"]], ["OptionRight"], null],
    ["Control held past 600 ms", [["down", key("Control")], ["wait", 600]], ["Control"], null],
    ["Control held 599 ms is still listening", [["down", key("Control")], ["wait", 599]], [], "dictation"],
    [
      "each key within 600 ms of the last",
      [["down", key("Shift")], ["wait", 500], ["down", key("Alt")], ["wait", 500], ["down", key("Control")], ["wait", 500], ["down", key(" ", 0, "Space")], ["wait", 500]],
      ["Control+Option+Shift+Space"],
      null,
    ],
    [
      "five keys: the fourth key down finishes",
      [["down", key("Shift", LEFT)], ["down", key("Alt", LEFT)], ["down", key("Control", LEFT)], ["down", key("a")], ["down", key("b")]],
      ["ControlLeft+OptionLeft+ShiftLeft+A"],
      null,
    ],
    ["a repeated key counts once", [["down", key("Alt", LEFT)], ["down", key("Alt", LEFT)], ["down", key("Alt", LEFT)], ["down", key("Alt", LEFT)], ["wait", 600]], ["OptionLeft"], null],
    ["a key up before any key down writes nothing", [["up"], ["wait", 1000]], [], "dictation"],
  ])("%s", (_name, steps, recorded, recording) => {
    const got = record(steps);
    expect(got.recorded).toEqual(recorded);
    expect(got.recording).toBe(recording);
  });

  it("refuses Fn where the platform cannot take it, and ends without a result", () => {
    const refused = record([["down", key("Fn")], ["wait", 600]], false);
    expect(refused).toMatchObject({ recorded: [], recording: null, refused: 1 });
    expect(record([["down", key("Fn")], ["up"]], true).recorded).toEqual(["Fn"]);
  });

  it("starting another role drops the keys collected for the first", () => {
    const recorded: string[] = [];
    const r = new HotkeyRecorder({ onRecorded: (role, h) => recorded.push(`${role}:${h}`), onChange: () => {}, fnAllowed: () => true, onFnRefused: () => {} });
    r.start("dictation");
    r.keyDown(key("Alt", LEFT));
    r.start("translate");
    r.keyDown(key("Control", RIGHT));
    r.keyUp();
    expect(recorded).toEqual(["translate:ControlRight"]);
  });
});

const DEFAULTS: Hotkeys = { dictation: "Option+Space", command: "Option+Shift+Space", translate: "Control+Shift+Space" };
const chatgpt = { owner: "ChatGPT", inAppAction: null };

/** The detector's answer for the query, from a table of owners by text. */
function answerFor(query: string[], owners: Record<string, { owner: string; inAppAction: string | null }>) {
  return query.map((text) => owners[text] ?? null);
}

describe("conflicts and suggestions", () => {
  it("asks for the three hotkeys and the seven candidates, each text once", () => {
    expect(conflictQuery(DEFAULTS)).toEqual([
      "Option+Space",
      "Option+Shift+Space",
      "Control+Shift+Space",
      "Control+Option+Space",
      "Control+Option+D",
      "Control+Option+Command+Space",
      "Control+Option+Shift+Space",
      "Command+Option+Shift+Space",
      "Control+Option+T",
      "Control+Command+T",
    ]);
    const shared = conflictQuery({ dictation: "Control+Option+T", command: "Control+Option+T", translate: "Control+Option+T" });
    expect(shared[0]).toBe("Control+Option+T");
    expect(shared).toHaveLength(7); // the hotkey once, and not again as a candidate
  });

  it.each<[string, Hotkeys, Record<string, { owner: string; inAppAction: string | null }>, Array<Partial<HotkeyConflict>>]>([
    ["a free default has no row", DEFAULTS, {}, []],
    ["the first free candidate", DEFAULTS, { "Option+Space": chatgpt }, [{ role: "dictation", owner: "ChatGPT", suggestion: "Control+Option+Space" }]],
    [
      "an owned candidate is skipped",
      DEFAULTS,
      { "Option+Space": chatgpt, "Control+Option+Space": { owner: "macOS (next input source)", inAppAction: null } },
      [{ role: "dictation", suggestion: "Control+Option+D" }],
    ],
    [
      "a candidate another role uses is skipped",
      { ...DEFAULTS, translate: "Control+Option+Space" },
      { "Option+Space": chatgpt },
      [{ role: "dictation", suggestion: "Control+Option+D" }],
    ],
    [
      "no candidate left",
      { ...DEFAULTS, command: "Control+Option+D" },
      { "Option+Space": chatgpt, "Control+Option+Space": chatgpt, "Control+Option+Command+Space": chatgpt },
      [{ role: "dictation", suggestion: null }],
    ],
    [
      "one answer serves every role using the text, and an overlap keeps its action",
      { dictation: "Control+Space", command: "Control+Space", translate: "Control+Shift+Space" },
      { "Control+Space": { owner: "Microsoft Excel", inAppAction: "selects the column" } },
      [
        { role: "dictation", inAppAction: "selects the column", suggestion: "Control+Option+Space" },
        { role: "command", inAppAction: "selects the column", suggestion: "Control+Option+Shift+Space" },
      ],
    ],
  ])("%s", (_name, hotkeys, owners, rows) => {
    const query = conflictQuery(hotkeys);
    const got = buildConflicts(hotkeys, query, answerFor(query, owners));
    expect(got).toHaveLength(rows.length);
    rows.forEach((row, i) => expect(got[i]).toMatchObject(row));
  });

  it("a failed or malformed answer has no rows", () => {
    const query = conflictQuery(DEFAULTS);
    expect(buildConflicts(DEFAULTS, query, null)).toEqual([]);
    expect(buildConflicts(DEFAULTS, query, [{ owner: "ChatGPT" }])).toEqual([]);
  });

  const clash: HotkeyConflict = { role: "dictation", hotkey: "Option+Space", owner: "ChatGPT", inAppAction: null, suggestion: "Control+Option+Space" };
  const overlap: HotkeyConflict = { ...clash, role: "command", owner: "Microsoft Excel", inAppAction: "selects the column" };
  const stuck: HotkeyConflict = { ...clash, role: "translate", suggestion: null };
  it.each<[string, HotkeyConflict[], boolean, HotkeyRole[], string[], string[], boolean]>([
    ["a new user's clash switches", [clash], true, [], ["dictation"], [], true],
    ["a user who dictated is only warned", [clash], false, [], [], ["dictation"], true],
    ["a role stored before is only warned", [clash], true, ["dictation"], [], ["dictation"], true],
    ["an overlap never switches nor opens Settings", [overlap], true, [], [], ["command"], false],
    ["a clash without suggestion stays and opens Settings", [stuck], true, [], [], ["translate"], true],
    ["nothing to do", [], true, [], [], [], false],
  ])("%s", (_name, rows, usageLogEmpty, written, switched, remaining, opens) => {
    const outcome = firstRunSwitch(rows, { usageLogEmpty, writtenRoles: new Set(written) });
    expect(outcome.switched.map((r) => r.role)).toEqual(switched);
    expect(outcome.remaining.map((r) => r.role)).toEqual(remaining);
    expect(outcome.openSettings).toBe(opens);
  });

  it.each<[number, string, boolean]>([
    [0, "Dictate, ask the Assistant, or translate", false],
    [1, "A shortcut needs your attention", true],
    [3, "3 shortcuts need your attention", true],
  ])("subtitle for %i clashes", (n, text, warning) => expect(sectionSubtitle(n)).toEqual({ text, warning }));
});
