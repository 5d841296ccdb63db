import { describe, expect, it } from "vitest";
import { firstAnswerLine, keyCaps, nextWorkingPhrase, normalizeAnswerText, safeImageUrl, safeLinkUrl } from "./answerText";

describe("answer text", () => {
  it.each([
    ["plain Markdown stays", "**Paris** is the capital.", "**Paris** is the capital."],
    ["the answer object", '{"action":"answer","markdown":"Hello"}', "Hello"],
    ["a paste object's text", '{"action":"paste","text":"Dear team"}', "Dear team"],
    ["inside a json fence", '```json\n{"action":"answer","plain_text":"Hi"}\n```', "Hi"],
    ["nested twice", JSON.stringify({ action: "answer", markdown: JSON.stringify({ action: "answer", markdown: "Deep" }) }), "Deep"],
    ["a cut-off object", '{"action":"answer","markdown":"Line one\\nLine \\"two\\"","source_url":"https://x.test"}', 'Line one\nLine "two"'],
    ["a cut-off object without its end", '{"action": "answer", "markdown": "Half an ans', "Half an ans"],
    ["another object stays", '{"kind":"weather"}', '{"kind":"weather"}'],
    ["not text", 42, ""],
  ])("%s", (_name, raw, want) => {
    expect(normalizeAnswerText(raw)).toBe(want);
  });

  it.each([
    ["# Heading\nbody", "Heading"],
    ["\n\n- **Bold** item", "Bold item"],
    ["> quoted [link](https://a.test)", "quoted link"],
    ["1. _first_", "first"],
    ["", ""],
  ])("first line of %j", (md, want) => {
    expect(firstAnswerLine(md)).toBe(want);
  });
});

describe("addresses from answers", () => {
  it.each([
    ["https://example.com/a", "https://example.com/a", "https://example.com/a"],
    ["http://example.com/", "http://example.com/", null],
    ["mailto:me@example.com", "mailto:me@example.com", null],
    ["javascript:alert(1)", null, null],
    ["JaVaScRiPt:alert(1)", null, null],
    ["data:text/html,<b>x</b>", null, null],
    ["file:///etc/passwd", null, null],
    ["sorvane://reset", null, null],
    ["/relative", null, null],
    ["", null, null],
  ])("%s: link %s, image %s", (url, link, image) => {
    expect(safeLinkUrl(url)).toBe(link);
    expect(safeImageUrl(url)).toBe(image);
  });
});

describe("small pieces of the panel", () => {
  it.each([
    ["Option+Shift+Space", ["⌥", "⇧", "␣"]],
    ["OptionLeft+Space", ["L⌥", "␣"]],
    ["Command+k", ["⌘", "K"]],
    ["Fn", ["Fn"]],
    ["ControlRight+F5", ["R⌃", "F5"]],
  ])("key caps of %s", (hotkey, caps) => {
    expect(keyCaps(hotkey)).toEqual(caps);
  });

  it("picks a working phrase different from the last one, and Working from an empty list", () => {
    const rolls = [0, 0, 0.5];
    expect(nextWorkingPhrase("A", () => rolls.shift()!, ["A", "B"])).toBe("B");
    expect(nextWorkingPhrase(null, Math.random, [])).toBe("Working");
  });
});
