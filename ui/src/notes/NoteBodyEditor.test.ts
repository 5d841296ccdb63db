// @vitest-environment jsdom
import { Editor } from "@tiptap/core";
import { afterEach, describe, expect, it } from "vitest";
import { noteEditorExtensions } from "./NoteBodyEditor";

let editor: Editor | undefined;
afterEach(() => editor?.destroy());

const roundTrip = (markdown: string) => {
  editor = new Editor({ extensions: noteEditorExtensions(), content: markdown, contentType: "markdown" });
  return editor.getMarkdown().replace(/\s+$/, "");
};

describe("the note body's Markdown", () => {
  it.each([
    "**bold** and *italic*",
    "## A heading\n\nText under it",
    "- one\n- two\n  - nested by two blanks",
    "1. first\n2. second\n   1. inner under its text",
  ])("reads and writes %j unchanged", (markdown) => {
    expect(roundTrip(markdown)).toBe(markdown);
  });

  it.each([
    ["Mod-b", "bold"],
    ["Mod-i", "italic"],
    ["Mod-Shift-8", "bulletList"],
    ["Mod-Shift-7", "orderedList"],
  ])("%s toggles %s", (shortcut, name) => {
    editor = new Editor({ extensions: noteEditorExtensions(), content: "word", contentType: "markdown" });
    editor.commands.selectAll();
    expect(editor.commands.keyboardShortcut(shortcut)).toBe(true);
    expect(editor.isActive(name)).toBe(true);
  });
});
