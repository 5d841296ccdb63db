import { describe, expect, it } from "vitest";
import {
  ASR_FINALIZE_TIMEOUTS_MS,
  defaultMeasurementSystem,
  FINAL_CLEANUP_TIMEOUTS_MS,
  isWellFormedProfile,
  logClock,
  newestFirst,
  normalizeProfile,
  noteTitleFromBody,
  profilesEqual,
  resolveAsrFinalizeTimeoutMs,
  resolveDictationCleanupModel,
  resolveFinalCleanupTimeoutMs,
  resolveMeetingMode,
  resolveShowLiveTranscriptBubble,
  snapToAllowed,
} from "./rules";

describe("snapping a stored number to its allowed list", () => {
  it.each([
    { name: "tie between 0 and 250 keeps the smaller", list: "finalize", value: 125, expected: 0 },
    { name: "tie between 3000 and 5000 keeps the smaller", list: "finalize", value: 4000, expected: 3000 },
    { name: "just past the middle goes up", list: "finalize", value: 4000.5, expected: 5000 },
    { name: "above the top", list: "finalize", value: 1e9, expected: 8000 },
    { name: "below the bottom", list: "finalize", value: -40, expected: 0 },
    { name: "exact value", list: "finalize", value: 2000, expected: 2000 },
    { name: "11000 in the cleanup list", list: "cleanup", value: 11000, expected: 12000 },
    { name: "tie between 8000 and 12000", list: "cleanup", value: 10000, expected: 8000 },
    { name: "string is not a number", list: "cleanup", value: "8000", expected: 4000 },
    { name: "NaN", list: "finalize", value: Number.NaN, expected: 3000 },
    { name: "Infinity", list: "finalize", value: Infinity, expected: 3000 },
    { name: "missing", list: "cleanup", value: undefined, expected: 4000 },
  ])("$name", ({ list, value, expected }) => {
    const resolve = list === "finalize" ? resolveAsrFinalizeTimeoutMs : resolveFinalCleanupTimeoutMs;
    expect(resolve(value)).toBe(expected);
  });

  it("an empty list gives the default, and the walk keeps list order on ties", () => {
    expect(snapToAllowed([], 5, 42)).toBe(42);
    expect(snapToAllowed([300, 100], 200, 0)).toBe(300);
    expect([...ASR_FINALIZE_TIMEOUTS_MS, ...FINAL_CLEANUP_TIMEOUTS_MS].every((v) => snapToAllowed([v], v + 1, -1) === v)).toBe(true);
  });
});

describe("choice settings", () => {
  it.each([
    { value: "cerebras:gpt-oss-120b", expected: "cerebras:gpt-oss-120b" },
    { value: "Cerebras:gpt-oss-120b", expected: "" },
    { value: "gpt-4", expected: "" },
    { value: null, expected: "" },
  ])("cleanup model $value -> '$expected'", ({ value, expected }) => {
    expect(resolveDictationCleanupModel(value)).toBe(expected);
  });

  it.each([
    { mode: "hybrid", engine: "cloud", expected: "hybrid" },
    { mode: undefined, engine: "local", expected: "local" },
    { mode: "Local", engine: "local", expected: "local" },
    { mode: "offline", engine: undefined, expected: "cloud" },
    { mode: undefined, engine: "hybrid", expected: "cloud" },
  ])("meeting mode $mode with older engine $engine -> $expected", ({ mode, engine, expected }) => {
    expect(resolveMeetingMode(mode, engine)).toBe(expected);
  });

  it.each([
    { language: "en-GB", expected: "metric" },
    { language: "en-US", expected: "imperial" },
    { language: "en_us", expected: "imperial" },
    { language: "my-MM", expected: "imperial" },
    { language: "en", expected: "metric" },
    { language: "zh-Hant-US", expected: "metric" },
    { language: undefined, expected: "metric" },
  ])("measurement default for $language is $expected", ({ language, expected }) => {
    expect(defaultMeasurementSystem(language)).toBe(expected);
  });

  it.each([
    { value: undefined, position: "bottom", expected: true },
    { value: null, position: "notch", expected: false },
    { value: false, position: "bottom", expected: false },
    { value: true, position: "notch", expected: true },
  ] as const)("live bubble $value at $position -> $expected", ({ value, position, expected }) => {
    expect(resolveShowLiveTranscriptBubble(value, position)).toBe(expected);
  });
});

describe("note titles", () => {
  const fifty = "x".repeat(50);
  it.each([
    { name: "level-two heading with a bold word", body: "\n  ## Plan for **Monday** standup\nrest", expected: "Plan for Monday standup" },
    { name: "only blank lines", body: "\n   \n\t\n", expected: "Untitled note" },
    { name: "50 characters", body: fifty, expected: `${"x".repeat(45)}…` },
    { name: "exactly 48 characters stays", body: "y".repeat(48), expected: "y".repeat(48) },
    { name: "numbered list mark", body: "12. buy __milk__", expected: "buy milk" },
    { name: "bullet after heading mark", body: "# - item", expected: "item" },
    { name: "seven hashes are not a heading", body: "####### x", expected: "####### x" },
    { name: "marks only", body: "**__**", expected: "Untitled note" },
    { name: "emoji are not cut in half", body: "😀".repeat(50), expected: `${"😀".repeat(45)}…` },
  ])("$name", ({ body, expected }) => {
    expect(noteTitleFromBody(body)).toBe(expected);
  });
});

describe("profile", () => {
  it.each([
    {
      name: "three-word full name splits into first and last",
      stored: { fullName: "  Ada  King Lovelace " },
      expected: { firstName: "Ada", lastName: "King Lovelace" },
    },
    {
      name: "full name ignored when a name exists",
      stored: { firstName: " Ada", fullName: "Grace Hopper" },
      expected: { firstName: "Ada" },
    },
    {
      name: "blank fields dropped, others trimmed",
      stored: { firstName: "", lastName: "  ", phone: " 555 ", email: "a@b.c ", address: "\n" },
      expected: { phone: "555", email: "a@b.c" },
    },
    { name: "single-word full name", stored: { fullName: "Cher" }, expected: { firstName: "Cher" } },
  ])("$name", ({ stored, expected }) => {
    const normalized = normalizeProfile(stored);
    expect(normalized).toEqual(expected);
    expect(Object.keys(normalized)).toEqual(Object.keys(expected));
  });

  it("equality compares the normalised forms, whatever the stored key order", () => {
    expect(profilesEqual({ lastName: "King", firstName: "Ada" }, { fullName: "Ada King" })).toBe(true);
    expect(profilesEqual({ firstName: "Ada" }, { firstName: "ada" })).toBe(false);
  });

  it.each([
    { value: { firstName: "A", phone: 5 }, ok: false },
    { value: { fullName: null }, ok: false },
    { value: [], ok: false },
    { value: {}, ok: true },
  ])("well-formed check $value -> $ok", ({ value, ok }) => {
    expect(isWellFormedProfile(value)).toBe(ok);
  });
});

it("newest first compares stamps as text and keeps ties in order", () => {
  const items = [
    { id: "a", updatedAt: "2025-01-02T00:00:00Z" },
    { id: "b", updatedAt: "2025-03-01T00:00:00Z" },
    { id: "c", updatedAt: "2025-01-02T00:00:00Z" },
  ];
  expect(newestFirst(items).map((i) => i.id)).toEqual(["b", "a", "c"]);
});

it("log clock pads every field", () => {
  expect(logClock(new Date(2025, 0, 2, 3, 4, 5, 6))).toBe("03:04:05.006");
});
