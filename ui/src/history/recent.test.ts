import { describe, expect, it } from "vitest";
import {
  extendWordSelection,
  formatRecentAge,
  normalizeRecentRetention,
  recentItemSubtitle,
  recentRetentionLabel,
  selectedWords,
  type WordRange,
} from "./recent";

const MIN = 60_000;
// Local dates, so the rows hold in any time zone.
const NOW = new Date(2025, 2, 4, 10, 30).getTime(); // 4 March, 10:30

describe("retention choices", () => {
  it.each([
    ["off", "off", "24 hours"],
    ["1h", "1h", "1 hour"],
    ["24h", "24h", "24 hours"],
    ["7d", "7d", "7 days"],
    ["48h", "24h", "24 hours"],
    ["OFF", "24h", "24 hours"],
    [3600, "24h", "24 hours"],
    [null, "24h", "24 hours"],
    [undefined, "24h", "24 hours"],
  ])("%s normalises to %s, labelled %s", (value, normalised, label) => {
    expect(normalizeRecentRetention(value)).toBe(normalised);
    expect(recentRetentionLabel(value)).toBe(label);
  });
});

describe("formatRecentAge", () => {
  it.each([
    ["made this instant", NOW, "Just now"],
    ["59 s ago", NOW - 59_000, "Just now"],
    ["a clock running ahead (the future)", NOW + 10 * MIN, "Just now"],
    ["exactly 1 min", NOW - MIN, "1 min ago"],
    ["5.9 min", NOW - 5.9 * MIN, "5 min ago"],
    ["59 min", NOW - 59 * MIN, "59 min ago"],
    ["60 min", NOW - 60 * MIN, "1 hr ago"],
    ["119 min", NOW - 119 * MIN, "1 hr ago"],
    ["1,439 min", NOW - 1439 * MIN, "23 hr ago"],
    ["a day, yesterday's date", NOW - 1440 * MIN, "Yesterday"],
    ["yesterday at 00:01", new Date(2025, 2, 3, 0, 1).getTime(), "Yesterday"],
    ["two days back by date, under 48 h", new Date(2025, 2, 2, 23, 59).getTime(), "Mar 2"],
    ["last year", new Date(2024, 11, 25, 12, 0).getTime(), "Dec 25"],
  ])("%s", (_why, created, want) => {
    expect(formatRecentAge(created, NOW, "en-US")).toBe(want);
  });

  it("counts yesterday by calendar date across the turn of a month", () => {
    const firstOfApril = new Date(2025, 3, 1, 8, 0).getTime();
    expect(formatRecentAge(new Date(2025, 2, 31, 6, 0).getTime(), firstOfApril, "en-US")).toBe("Yesterday");
    expect(formatRecentAge(new Date(2025, 2, 30, 9, 0).getTime(), firstOfApril, "en-US")).toBe("Mar 30");
  });
});

describe("recentItemSubtitle", () => {
  const base = { createdAtMs: NOW - 5 * MIN, mode: "dictate", appName: "Mail", pasted: true, reason: null };
  it.each([
    ["pasted: the application and the age", base, "Mail · 5 min ago"],
    ["a pasted translation says so", { ...base, mode: "translate" }, "Mail · 5 min ago · Translated"],
    ["no application: the age alone", { ...base, appName: null }, "5 min ago"],
    ["an empty application name is left out", { ...base, appName: "" }, "5 min ago"],
    [
      "a failed translation shows why, and is not called translated",
      { ...base, mode: "translate", pasted: false, reason: "Translation failed" },
      "Translation failed · 5 min ago",
    ],
    ["a failed delivery ignores the application", { ...base, pasted: false, reason: null }, "5 min ago"],
  ])("%s", (_why, item, want) => {
    expect(recentItemSubtitle(item, NOW, "en-US")).toBe(want);
  });
});

describe("extendWordSelection", () => {
  const r = (start: number, end: number): WordRange => ({ start, end });
  it.each<[string, WordRange | null, number, WordRange]>([
    ["nothing selected", null, 3, r(3, 3)],
    ["a word inside the selection starts anew", r(2, 4), 3, r(3, 3)],
    ["the first word of the selection", r(2, 4), 2, r(2, 2)],
    ["the last word of the selection", r(2, 4), 4, r(4, 4)],
    ["stretching to the right", r(2, 2), 4, r(2, 4)],
    ["stretching to the left", r(5, 6), 3, r(3, 6)],
    ["four words is the most", r(0, 1), 3, r(0, 3)],
    ["a fifth word starts anew", r(0, 1), 4, r(4, 4)],
    ["a fifth word to the left starts anew", r(4, 6), 2, r(2, 2)],
  ])("%s", (_why, range, index, want) => {
    expect(extendWordSelection(range, index)).toEqual(want);
  });
});

describe("selectedWords", () => {
  it.each<[string, string, WordRange, string]>([
    ["one word", "hello there world", { start: 1, end: 1 }, "there"],
    ["a run of words, white space collapsed", "  one\t two \n three  four ", { start: 0, end: 2 }, "one two three"],
    ["punctuation around each word goes", "“Hello,” she said… (quietly).", { start: 0, end: 3 }, "Hello she said quietly"],
    ["punctuation inside a word stays", "it's e-mail time", { start: 0, end: 1 }, "it's e-mail"],
    ["a word of punctuation only is dropped", "wait — what", { start: 0, end: 2 }, "wait what"],
    ["a range past the end stops at the last word", "a b", { start: 1, end: 5 }, "b"],
    ["an empty text", "   ", { start: 0, end: 0 }, ""],
  ])("%s", (_why, text, range, want) => {
    expect(selectedWords(text, range)).toBe(want);
  });
});
