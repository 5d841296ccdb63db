import { describe, expect, it } from "vitest";
import { MemoryStore } from "../testing/memoryStore";
import { ListWriter } from "../lists/listSetting";
import {
  canSave,
  cueFromDraft,
  cueIcon,
  isDirty,
  NEEDS_BOTH,
  readableSnippets,
  SNIPPETS_KEY,
  visibleSnippets,
  withoutSnippet,
  withSaved,
  type Draft,
  type Snippet,
} from "./snippets";

const cue = (id: string, trigger: string, updatedAt: string, expansion = `${trigger} text`): Snippet => ({ id, trigger, expansion, updatedAt });
const a = cue("a", "my address", "2026-01-03T00:00:00.000Z", "14 Harbour Lane");
const b = cue("b", "Running late", "2026-01-05T00:00:00.000Z", "Ten minutes late, sorry");
const c = cue("c", "écoute", "2026-01-01T00:00:00.000Z", "Listen");
const odd = { id: "x", trigger: "from another device", expansion: "kept", updatedAt: 1767225600000 };

describe("stored cues", () => {
  it("reads the cues it can show newest first, leaving out the rest", () => {
    expect(readableSnippets([a, odd, c, b, "text", null])).toEqual([b, a, c]);
    expect(readableSnippets({ not: "a list" })).toEqual([]);
  });

  it.each([
    { name: "a new cue goes first", stored: [b, a], saved: cue("n", "my email", "2026-02-01T00:00:00.000Z"), ids: ["n", "b", "a"] },
    { name: "a saved cue replaces itself and moves to the front", stored: [b, a], saved: { ...a, updatedAt: "2026-02-01T00:00:00.000Z" }, ids: ["a", "b"] },
    { name: "elements it cannot show stay, after the cues", stored: [odd, b, a], saved: cue("n", "n", "2026-02-01T00:00:00.000Z"), ids: ["n", "b", "a", "x"] },
  ])("saving: $name", ({ stored, saved, ids }) => {
    expect(withSaved(stored, saved).map((s) => (s as Snippet).id)).toEqual(ids);
  });

  it("deleting keeps everything else where it was, unreadable elements included", () => {
    expect(withoutSnippet([b, odd, a], "b")).toEqual([odd, a]);
  });

  it("a draft saves trimmed, keeps its id, and needs both fields", () => {
    const now = "2026-03-01T10:00:00.000Z";
    expect(cueFromDraft({ id: null, trigger: "  my phone ", expansion: " 555 0100\n" }, now, () => "new")).toEqual({
      id: "new",
      trigger: "my phone",
      expansion: "555 0100",
      updatedAt: now,
    });
    expect(cueFromDraft({ id: "a", trigger: "t", expansion: "e" }, now, () => "new").id).toBe("a");
    expect(() => cueFromDraft({ id: null, trigger: "t", expansion: "  " }, now, () => "n")).toThrow(NEEDS_BOTH);
  });
});

describe("the rows", () => {
  it.each([
    { search: "", ids: ["c", "a", "b"] },
    { search: "  LATE ", ids: ["b"] },
    { search: "harbour", ids: ["a"] },
    { search: "nothing", ids: [] },
  ])("search $search shows $ids, alphabetical ignoring case and accents", ({ search, ids }) => {
    expect(visibleSnippets([b, a, c], search).map((s) => s.id)).toEqual(ids);
  });

  it.each<{ draft: Draft | null; busy?: boolean; dirty: boolean; savable: boolean }>([
    { draft: null, dirty: false, savable: false },
    { draft: { id: null, trigger: " ", expansion: "" }, dirty: false, savable: false },
    { draft: { id: null, trigger: "x", expansion: "" }, dirty: true, savable: false },
    { draft: { id: null, trigger: "x", expansion: "y" }, dirty: true, savable: true },
    { draft: { id: null, trigger: "x", expansion: "y" }, busy: true, dirty: true, savable: false },
    { draft: { id: "a", trigger: a.trigger, expansion: a.expansion }, dirty: false, savable: false },
    { draft: { id: "a", trigger: `${a.trigger} `, expansion: a.expansion }, dirty: true, savable: true },
    { draft: { id: "a", trigger: a.trigger, expansion: "" }, dirty: true, savable: false },
  ])("draft $draft: dirty $dirty, savable $savable", ({ draft, busy = false, dirty, savable }) => {
    expect(isDirty(draft, [a, b])).toBe(dirty);
    expect(canSave(draft, [a, b], busy)).toBe(savable);
  });

  it.each([
    ["My Address", "home"],
    ["street name", "home"],
    ["work email", "mail"],
    ["running behind", "clock"],
    ["wifi password", "wifi"],
    ["the Wi-Fi", "wifi"],
    ["sign-off", "mic"],
  ])("the trigger %s gets the %s icon", (trigger, icon) => {
    expect(cueIcon(trigger)).toBe(icon);
  });
});

describe("the list write path", () => {
  function windowWriter(store: MemoryStore, announced: unknown[], local: string[] = []) {
    return new ListWriter({
      store,
      emit: async (event, payload) => void announced.push({ event, payload }),
      dispatchLocal: (key) => void local.push(key),
    });
  }

  it("two windows writing one after the other both keep the other's edit", async () => {
    const store = new MemoryStore({ [SNIPPETS_KEY]: [a] });
    const announced: unknown[] = [];
    const local: string[] = [];
    const main = windowWriter(store, announced, local);
    const other = windowWriter(store, []);
    // The main window's view of the list is older than the other window's write.
    await other.update(SNIPPETS_KEY, (stored) => withSaved(stored, b));
    const written = await main.update(SNIPPETS_KEY, (stored) => withSaved(stored, c));
    expect(readableSnippets(written).map((s) => s.id)).toEqual(["b", "a", "c"]);
    expect(store.saved.at(-1)![SNIPPETS_KEY]).toEqual(written);
    expect(announced).toEqual([{ event: "setting-changed", payload: { key: SNIPPETS_KEY, value: written } }]);
    expect(local).toEqual([SNIPPETS_KEY]);
  });

  it("a refused save rejects, announces nothing, and the next write still runs", async () => {
    const store = new MemoryStore({ [SNIPPETS_KEY]: [a] });
    const announced: unknown[] = [];
    const writer = windowWriter(store, announced);
    store.failNext.save = new Error("disk full");
    const failing = writer.update(SNIPPETS_KEY, (stored) => withSaved(stored, b));
    const next = writer.update(SNIPPETS_KEY, (stored) => withoutSnippet(stored, "a"));
    await expect(failing).rejects.toThrow("disk full");
    // The second write read the list after the first one's set: queued, never interleaved.
    expect(await next).toEqual([b]);
    expect(announced).toHaveLength(1);
  });
});
