import { describe, expect, it } from "vitest";
import {
  EMPTY_DRAFT,
  filterNotes,
  groupNotes,
  isDirty,
  matchCategory,
  noteFromDraft,
  noteGroupLabel,
  normalizeCategory,
  noteTitleFromBody,
  pickCategoryColor,
  previewText,
  readTagColors,
  recolored,
  tagColorId,
  tagVocabulary,
  UNTAGGED,
  withGeneratedMetadata,
  withNote,
  wordCountLabel,
  type LocalNote,
} from "./notes";

const note = (id: string, fields: Partial<LocalNote> = {}): LocalNote => ({
  id,
  title: noteTitleFromBody(fields.body ?? ""),
  body: "",
  updatedAt: `2026-03-0${Math.min(9, id.length)}T10:00:00.000Z`,
  ...fields,
});

describe("note titles", () => {
  it.each([
    ["## **Plan** for - today\nmore", "Plan for - today"],
    ["\n\n   - first item  \nsecond", "first item"],
    ["12. __numbered__ _line_", "numbered line"],
    ["x".repeat(60), `${"x".repeat(45)}…`],
    ["y".repeat(48), "y".repeat(48)],
    ["   \n  ", "Untitled note"],
    ["**", "Untitled note"],
  ])("the body %j is titled %j", (body, title) => {
    expect(noteTitleFromBody(body)).toBe(title);
  });
});

describe("tags", () => {
  it.each([
    ["Category: 'work stuff.'", "Work stuff"],
    ["`travel plans`!!\nsecond line", "Travel plans"],
    ["  lots   of   space  ", "Lots of space"],
    ["a".repeat(40), "A" + "a".repeat(31)],
    [42, ""],
    ["“”", ""],
  ])("normalizeCategory(%j) is %j", (text, name) => {
    expect(normalizeCategory(text)).toBe(name);
  });

  it.each([
    ["Meetings", ["Work", "Meeting"], "Meeting"],
    ["meeting", ["Meetings"], "Meetings"],
    ["work", ["Work"], "Work"],
    ["travel", ["Work"], "Travel"],
    ["  ", ["Work"], ""],
  ])("matchCategory(%j, %j) is %j", (text, names, match) => {
    expect(matchCategory(text, names)).toBe(match);
  });

  const tagged = [
    note("w1", { category: "Work", color: "yellow" }),
    note("w2", { category: "Work", color: "yellow" }),
    note("h1", { category: "Home", color: "orange" }),
  ];

  it("gives a new category the first colour no category wears, and a known one its own", () => {
    expect(pickCategoryColor("Travel", tagged)).toBe("pink");
    expect(pickCategoryColor("Home", tagged)).toBe("orange");
    expect(pickCategoryColor("  ", tagged)).toBeUndefined();
  });

  it("answers a tag's stored colour first, then the one its notes wear", () => {
    expect(tagColorId("WORK", { work: "blue" }, tagged)).toBe("blue");
    expect(tagColorId("home", {}, tagged)).toBe("orange");
  });

  it("merges the vocabulary ignoring case, keeping the first spelling and adding the counts", () => {
    expect(tagVocabulary(tagged, [{ name: "home", count: 3 }, { name: "Standup", count: 1 }])).toEqual([
      { name: "Home", count: 4 },
      { name: "Work", count: 2 },
      { name: "Standup", count: 1 },
    ]);
  });

  it("keeps only palette colours of the stored tag colours", () => {
    expect(readTagColors({ work: "blue", home: "#ff0000", trip: 3 })).toEqual({ work: "blue" });
    expect(readTagColors(["blue"])).toEqual({});
  });

  it("recolours every note of a tag, ignoring case, and keeps what it cannot read", () => {
    const odd = { id: 7 };
    const next = recolored([...tagged, odd], "work", "green", "2026-04-01T00:00:00.000Z")!;
    expect(next.slice(0, 2)).toMatchObject([
      { id: "w1", color: "green", updatedAt: "2026-04-01T00:00:00.000Z" },
      { id: "w2", color: "green" },
    ]);
    expect(next.slice(2)).toEqual([tagged[2], odd]);
    expect(recolored(tagged, "home", "orange", "2026-04-01T00:00:00.000Z")).toBeNull();
  });
});

describe("saving a draft", () => {
  const now = "2026-04-01T00:00:00.000Z";
  const work = note("w1", { body: "x", category: "Work", color: "yellow" });
  const others = [note("w2", { category: "Work", color: "yellow" }), note("h1", { category: "Home", color: "orange" })];

  it.each([
    ["an automatic colour follows a new category", { category: "home", color: "yellow" }, "Home", "orange"],
    ["a colour picked by hand stays", { category: "Home", color: "blue" }, "Home", "blue"],
    ["an unchanged category keeps the colour", { category: "Work", color: "yellow" }, "Work", "yellow"],
    ["no category keeps the draft's colour", { category: "", color: "" }, undefined, undefined],
  ])("%s", (_, fields, category, color) => {
    const saved = noteFromDraft("w1", { title: "", body: "x", ...fields }, [work, ...others], now);
    expect(saved).toMatchObject({ id: "w1", title: "x", body: "x", updatedAt: now });
    expect(saved.category).toBe(category);
    expect(saved.color).toBe(color);
  });

  it("keeps members it does not know and elements it cannot read", () => {
    const stored = [{ ...work, pinned: true }, { title: "no id" }];
    const saved = noteFromDraft("w1", { title: " Mine ", body: "y", category: "", color: "" }, readTagless(stored), now);
    expect(saved).toEqual({ id: "w1", title: "Mine", body: "y", updatedAt: now, pinned: true });
    expect(withNote(stored, saved)).toEqual([saved, { title: "no id" }]);
  });

  it.each([
    ["an empty new note", undefined, EMPTY_DRAFT, false],
    ["a new note with only a title", undefined, { ...EMPTY_DRAFT, title: "Groceries" }, true],
    ["a stored note whose body was emptied", work, { title: "x", body: "", category: "Work", color: "yellow" }, true],
    ["a stored note as it is", work, { title: "", body: "x", category: "work", color: "yellow" }, false],
  ])("%s is dirty: %s", (_, stored, draft, dirty) => {
    expect(isDirty(draft, stored)).toBe(dirty);
  });

  it("fills only an automatic title and a missing category from the account's answer", () => {
    const answer = { title: "Quarterly plan", category: "works" };
    const auto = withGeneratedMetadata(note("n", { body: "plan the quarter" }), answer, [work], now)!;
    expect(auto).toMatchObject({ title: "Quarterly plan", category: "Work", color: "yellow", updatedAt: now });
    const typed = withGeneratedMetadata(note("n", { title: "Mine", body: "b", category: "Home" }), answer, [work], now);
    expect(typed).toBeNull();
  });
});

function readTagless(stored: unknown[]): LocalNote[] {
  return stored.filter((e): e is LocalNote => typeof (e as LocalNote).id === "string");
}

describe("the list", () => {
  const notes = [
    note("a", { body: "Make a plan", category: "Work" }),
    note("b", { body: "Groceries" }),
    note("c", { title: "Trip", body: "", category: "Travel" }),
  ];

  it.each([
    ["", "", ["a", "b", "c"]],
    ["", UNTAGGED, ["b"]],
    ["", "Work", ["a"]],
    ["PLAN", "", ["a"]],
    ["travel", "", ["c"]],
    ["plan", "Travel", []],
  ])("query %j with tag %j shows %j", (query, tag, ids) => {
    expect(filterNotes(notes, query, tag).map((n) => n.id)).toEqual(ids);
  });

  it.each([
    ["2026-03-15T09:00:00", "Today"],
    ["2026-03-14T23:30:00", "Yesterday"],
    ["2026-03-10T12:00:00", "Previous 7 days"],
    ["2026-03-05T12:00:00", "Previous 30 days"],
    ["2026-01-20T12:00:00", "January 2026"],
  ])("a note changed at %s is under %j", (at, label) => {
    const now = new Date(2026, 2, 15, 8, 0);
    expect(noteGroupLabel(new Date(at).toISOString(), now, "en-US")).toBe(label);
  });

  it("cuts the list into groups in list order", () => {
    const now = new Date(2026, 2, 15, 8, 0);
    const at = (d: number) => new Date(2026, 2, d, 7).toISOString();
    const groups = groupNotes([note("a", { updatedAt: at(15) }), note("b", { updatedAt: at(15) }), note("c", { updatedAt: at(14) })], now);
    expect(groups.map((g) => [g.label, g.notes.map((n) => n.id)])).toEqual([
      ["Today", ["a", "b"]],
      ["Yesterday", ["c"]],
    ]);
  });

  it.each([
    ["## Plan\n- **bold** item\n1. _one_ two", "Plan bold item one two", "5 words"],
    ["one", "one", "1 word"],
    ["", "", "0 words"],
  ])("previews %j as %j (%s)", (markdown, preview, words) => {
    expect(previewText(markdown)).toBe(preview);
    expect(wordCountLabel(markdown)).toBe(words);
  });
});
