import { describe, expect, it } from "vitest";
import { firstAnswerLine, keyCaps, nextWorkingPhrase, normalizeAnswerText, questionSize, safeImageUrl, safeLinkUrl, WORKING_PHRASES } from "./answerText";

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
    ["OptionLeft+Space", ["⌥L", "␣"]],
    ["CommandRight+ControlLeft+ShiftRight", ["⌘R", "⌃L", "⇧R"]],
    ["CapsLock+Fn", ["⇪", "Fn"]],
    ["Command+k", ["⌘", "k"]],
    ["ControlRight+F5", ["⌃R", "F5"]],
  ])("key caps of %s", (hotkey, caps) => {
    expect(keyCaps(hotkey)).toEqual(caps);
  });

  it("has fifty working phrases and draws again, at most four more times, when the pick is the one on screen", () => {
    expect(new Set(WORKING_PHRASES).size).toBe(50);
    const rolls = [0, 0, 0.5];
    expect(nextWorkingPhrase("A", () => rolls.shift()!, ["A", "B"])).toBe("B");
    let draws = 0;
    expect(nextWorkingPhrase("A", () => (draws++, 0), ["A", "B"])).toBe("A");
    expect(draws).toBe(5);
    expect(nextWorkingPhrase(null, Math.random, [])).toBe("Working");
  });

  it.each([
    [90, "short"],
    [91, "medium"],
    [120, "medium"],
    [181, "long"],
  ])("a question of %i characters gets the %s heading", (n, size) => {
    expect(questionSize("x".repeat(n))).toBe(size);
  });
});
