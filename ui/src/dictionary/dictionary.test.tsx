// @vitest-environment jsdom
import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { EventHandler } from "../bridge/client";
import { ListPagesProvider } from "../shell/frame/ListPagesProvider";
import { byText, click, key, mount, typeInto, unmountAll } from "../testing/dom";
import { MemoryStore } from "../testing/memoryStore";
import { HostedDictionaryPage } from "./HostedDictionaryPage";
import {
  DICTIONARY_KEY,
  readableEntries,
  REMEMBERED_KEY,
  spokenForms,
  visibleEntries,
  withCommitted,
  withDeleted,
  type DictionaryEntry,
  type StoredDictionary,
} from "./entries";

afterEach(unmountAll);

const NOW = "2026-03-01T10:00:00.000Z";
let n = 0;
const newId = () => `new-${++n}`;
const niamh: DictionaryEntry = { id: "a", word: "Niamh", spokenAs: "neeve", updatedAt: "2026-01-02T00:00:00.000Z" };
const aoife: DictionaryEntry = { id: "b", word: "Aoife", updatedAt: "2026-01-05T00:00:00.000Z" };
const odd = { id: "x", word: "Ottolenghi", updatedAt: 1767225600000 };
const many = (count: number) => Array.from({ length: count }, (_, i) => ({ id: `w${i}`, word: `word${i}` }));

describe("dictionary changes", () => {
  it.each<{ name: string; stored: StoredDictionary; commit: [string | null, string, string]; expected: unknown[] | null }>([
    {
      name: "a new word goes last, trimmed, with both times",
      stored: { entries: [niamh], remembered: [] },
      commit: [null, "  Siobhán ", " shiv awn "],
      expected: [niamh, { id: "new-1", word: "Siobhán", spokenAs: "shiv awn", updatedAt: NOW, addedAt: NOW }],
    },
    { name: "a blank word writes nothing", stored: { entries: [niamh], remembered: [] }, commit: [null, "  ", "x"], expected: null },
    { name: "an unchanged edit writes nothing", stored: { entries: [niamh], remembered: [] }, commit: ["a", "Niamh ", " neeve"], expected: null },
    {
      name: "an edit keeps the id and drops an emptied spoken form",
      stored: { entries: [niamh, aoife], remembered: [] },
      commit: ["a", "Niamh", ""],
      expected: [{ id: "a", word: "Niamh", updatedAt: NOW }, aoife],
    },
    { name: "the 201st word is refused", stored: { entries: many(200), remembered: [] }, commit: [null, "one more", ""], expected: null },
    {
      name: "an element it cannot show keeps its place",
      stored: { entries: [odd, niamh], remembered: [] },
      commit: [null, "Aoife", ""],
      expected: [odd, niamh, { id: "new-1", word: "Aoife", updatedAt: NOW, addedAt: NOW }],
    },
  ])("$name", ({ stored, commit, expected }) => {
    n = 0;
    const [id, word, spokenAs] = commit;
    expect(withCommitted(stored, { id, word, spokenAs }, NOW, newId)?.entries ?? null).toEqual(expected);
  });

  it("deleting a remembered word removes its id in the same write; other elements stay", () => {
    expect(withDeleted({ entries: [niamh, odd, aoife], remembered: ["b", "z"] }, "b")).toEqual({ entries: [niamh, odd], remembered: ["z"] });
  });

  it("reads the shown entries: checked, trimmed, blank words dropped", () => {
    expect(readableEntries([{ id: "a", word: " Niamh ", spokenAs: "  " }, odd, { word: "  " }, 7])).toEqual([{ id: "a", word: "Niamh" }]);
  });

  it("words stored without an id keep the id they are shown with, so they can be edited and deleted", () => {
    const stored: StoredDictionary = { entries: [{ word: "Niamh" }, odd, { word: "Aoife", spokenAs: "ee-fa" }], remembered: [] };
    const shown = readableEntries(stored.entries);
    expect(readableEntries(stored.entries)).toEqual(shown);
    expect(new Set(shown.map((e) => e.id)).size).toBe(2);
    const edited = withCommitted(stored, { id: shown[1]!.id, word: "Aoife", spokenAs: "" }, NOW, newId)!;
    expect(readableEntries(edited.entries)).toEqual([shown[0], { id: shown[1]!.id, word: "Aoife", updatedAt: NOW }]);
    expect(withDeleted(stored, shown[0]!.id).entries).toEqual([odd, shown[1]]);
  });

  it.each([
    ["neeve, , nee-av ", ["neeve", "nee-av"]],
    [undefined, []],
  ])("spoken forms of %s", (spokenAs, forms) => {
    expect(spokenForms(spokenAs)).toEqual(forms);
  });

  it.each([
    { search: "", sort: "newest" as const, words: ["Aoife", "Niamh", "éabha"] },
    { search: "", sort: "az" as const, words: ["Aoife", "éabha", "Niamh"] },
    { search: " NEE", sort: "newest" as const, words: ["Niamh"] },
  ])("search $search sorted $sort", ({ search, sort, words }) => {
    const eabha: DictionaryEntry = { id: "c", word: "éabha" };
    expect(visibleEntries([niamh, eabha, aoife], search, sort).map((e) => e.word)).toEqual(words);
  });
});

describe("the Dictionary page", () => {
  async function open(stored: Record<string, unknown>, refreshAccount: () => Promise<void> = async () => {}) {
    const store = new MemoryStore(stored);
    const announced: unknown[] = [];
    const root = await mount(
      <ListPagesProvider
        store={store}
        refreshAccount={refreshAccount}
        canSync
        emitEvent={async (event, payload) => void announced.push({ event, payload })}
        listenEvent={(async (_event: string, _handler: EventHandler<unknown>) => () => {}) as never}
      >
        <HostedDictionaryPage />
      </ListPagesProvider>,
    );
    await settle();
    const field = (scope: string, label: string) => root.querySelector<HTMLInputElement>(`${scope} input[aria-label="${label}"]`)!;
    const words = () => [...root.querySelectorAll(".dict-row__word")].map((b) => b.textContent);
    return { root, store, announced, field, words };
  }
  async function settle() {
    await act(async () => {
      for (let i = 0; i < 8; i++) await Promise.resolve();
    });
  }

  it("entering the page refreshes from the account; the sync button runs one refresh at a time and is busy meanwhile; a failure only logs", async () => {
    let finish!: (failure?: unknown) => void;
    let refreshes = 0;
    const refresh = () => {
      refreshes++;
      return new Promise<void>((resolve, reject) => (finish = (failure) => (failure ? reject(failure) : resolve())));
    };
    const page = await open({ [DICTIONARY_KEY]: [aoife] }, refresh);
    const sync = () => page.root.querySelector<HTMLButtonElement>('.dict-list [aria-label="Sync latest words"]')!;
    expect(refreshes).toBe(1);
    expect(sync().disabled).toBe(true);
    await act(async () => finish());
    await settle();
    refreshes = 0;
    await click(sync());
    expect(refreshes).toBe(1);
    expect(sync().disabled).toBe(true);
    expect(sync().className).toContain("is-busy");
    await click(sync());
    expect(refreshes).toBe(1);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await act(async () => finish(new Error("offline")));
    await settle();
    expect(warn).toHaveBeenCalledWith("dictionary refresh failed", expect.any(Error));
    warn.mockRestore();
    expect(sync().disabled).toBe(false);
    await click(sync());
    expect(refreshes).toBe(2);
    await act(async () => finish());
  });

  it("with 200 words the add form is closed, and says why", async () => {
    const page = await open({ [DICTIONARY_KEY]: many(200) });
    const add = byText(page.root, ".dict-add button", "Add") as HTMLButtonElement;
    expect(page.field(".dict-add", "Word").disabled).toBe(true);
    expect(page.field(".dict-add", "Sounds like").disabled).toBe(true);
    expect(add.disabled).toBe(true);
    expect(add.title).toBe("Remove a word to add another.");
  });

  it("limits what can be typed and warns near the word's end", async () => {
    const page = await open({});
    expect(page.field(".dict-add", "Word").maxLength).toBe(20);
    expect(page.field(".dict-add", "Sounds like").maxLength).toBe(160);
    await typeInto(page.field(".dict-add", "Word"), "Wojciechowska-Nowak");
    expect(page.field(".dict-add", "Word").title).toBe("1 characters left");
  });

  it("adds a word with the fresh mark, edits it with Enter and deletes it with its remembered id", async () => {
    const page = await open({ [DICTIONARY_KEY]: [aoife], [REMEMBERED_KEY]: ["b", "k"] });
    await typeInto(page.field(".dict-add", "Word"), "Niamh");
    await typeInto(page.field(".dict-add", "Sounds like"), "neeve");
    await click(byText(page.root, ".dict-add button", "Add")!);
    await settle();
    expect(page.root.querySelector(".dict-row.is-new .dict-row__added")?.textContent).toBe(" Added. Sorvane writes Niamh from now on.");
    expect(document.activeElement).toBe(page.field(".dict-add", "Word"));
    const stored = page.store.map.get(DICTIONARY_KEY) as DictionaryEntry[];
    expect(stored.map((e) => [e.word, e.spokenAs])).toEqual([["Aoife", undefined], ["Niamh", "neeve"]]);
    expect(page.announced).toEqual([{ event: "setting-changed", payload: { key: DICTIONARY_KEY, value: stored } }]);

    await click(byText(page.root, ".dict-row__word", "Aoife")!);
    await typeInto(page.field(".dict-row.is-editing", "Sounds like"), "ee-fa");
    await key(page.field(".dict-row.is-editing", "Sounds like"), "Enter");
    await settle();
    expect((page.store.map.get(DICTIONARY_KEY) as DictionaryEntry[])[0]).toMatchObject({ id: "b", word: "Aoife", spokenAs: "ee-fa" });
    expect(page.root.querySelector(".dict-row.is-editing")).toBeNull();

    await click(page.root.querySelector('[aria-label="Delete Aoife"]')!);
    await settle();
    expect(page.words()).toEqual(["Niamh"]);
    expect(page.store.map.get(REMEMBERED_KEY)).toEqual(["k"]);
  });
});
