// @vitest-environment jsdom
// Fix spelling and the words the recognizer listens for.
import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { EventHandler } from "../bridge/client";
import { ListPagesProvider } from "../shell/frame/ListPagesProvider";
import { ListWriter } from "../lists/listSetting";
import { mount, unmountAll } from "../testing/dom";
import { MemoryStore } from "../testing/memoryStore";
import { HostedDictionaryPage } from "./HostedDictionaryPage";
import {
  DICTIONARY_KEY,
  isReadableEntry,
  listenedForIds,
  normalizeStored,
  storedIdFor,
  REMEMBERED_KEY,
  withRemembered,
  type DictionaryEntry,
  type StoredDictionary,
} from "./entries";
import { rememberSpelling } from "./useDictionaryPage";

afterEach(unmountAll);

const NOW = "2026-12-15T10:00:00.000Z";
let counter = 0;
const newId = () => `new-${++counter}`;
const entry = (id: string, word: string, extra: Partial<DictionaryEntry> = {}): DictionaryEntry => ({ id, word, ...extra });
const full = (): DictionaryEntry[] => Array.from({ length: 200 }, (_, i) => entry(`e${i}`, `word${i}`));

describe("remembering a spelling", () => {
  it.each<{ name: string; stored: StoredDictionary; word: string; spokenAs: string; expected: StoredDictionary | null }>([
    {
      name: "a new word is added and remembered",
      stored: { entries: [entry("a", "Kubernetes")], remembered: [] },
      word: "  Sorvane ",
      spokenAs: "sore vane ",
      expected: { entries: [entry("a", "Kubernetes"), entry("new-1", "Sorvane", { spokenAs: "sore vane", updatedAt: NOW })], remembered: ["new-1"] },
    },
    {
      name: "a word present in other capitals keeps its spelling, id and spoken form",
      stored: { entries: [entry("a", "iPhone", { spokenAs: "eye phone" })], remembered: ["x"] },
      word: "IPHONE",
      spokenAs: "i phone",
      expected: { entries: [entry("a", "iPhone", { spokenAs: "eye phone", updatedAt: NOW })], remembered: ["x"] },
    },
    {
      name: "a present word without a spoken form takes the request's",
      stored: { entries: [entry("a", "Zoë")], remembered: [] },
      word: "zoë",
      spokenAs: "zoey",
      expected: { entries: [entry("a", "Zoë", { spokenAs: "zoey", updatedAt: NOW })], remembered: [] },
    },
    { name: "a blank word writes nothing", stored: { entries: [], remembered: [] }, word: "   ", spokenAs: "x", expected: null },
    { name: "a new word for a full dictionary writes nothing", stored: { entries: full(), remembered: [] }, word: "extra", spokenAs: "x", expected: null },
    {
      name: "a present word in a full dictionary is still refreshed",
      stored: { entries: full(), remembered: [] },
      word: "WORD7",
      spokenAs: "seven",
      expected: { entries: full().map((e) => (e.id === "e7" ? { ...e, spokenAs: "seven", updatedAt: NOW } : e)), remembered: [] },
    },
    {
      name: "an element the page cannot read keeps its place",
      stored: { entries: [{ id: "odd", word: "Ottolenghi", updatedAt: 17 }, entry("a", "Aoife")], remembered: [] },
      word: "Niamh",
      spokenAs: "",
      expected: { entries: [{ id: "odd", word: "Ottolenghi", updatedAt: 17 }, entry("a", "Aoife"), entry("new-1", "Niamh", { updatedAt: NOW })], remembered: ["new-1"] },
    },
  ])("$name", ({ stored, word, spokenAs, expected }) => {
    counter = 0;
    const next = withRemembered(stored, { requestId: "r", word, spokenAs }, NOW, newId);
    expect(next && { entries: next.entries, remembered: next.remembered }).toEqual(expected);
  });

  it("the listened-for words: not remembered first, newest first, short and distinct, at most 50", () => {
    const entries = [
      entry("old", "Alpha", { updatedAt: "2026-01-01" }),
      entry("new", "Beta", { updatedAt: "2026-03-01" }),
      entry("dup", "beta", { updatedAt: "2026-02-01" }),
      entry("long", "Supercalifragilistics", { updatedAt: "2026-04-01" }),
      entry("rem", "Gamma", { updatedAt: "2026-05-01" }),
      entry("bare", "Delta"),
      ...Array.from({ length: 60 }, (_, i) => entry(`m${i}`, `m${i}`, { updatedAt: "2025-01-01" })),
    ];
    const ids = listenedForIds(entries, ["rem"]);
    expect(ids).toHaveLength(50);
    expect(ids.slice(0, 3)).toEqual(["new", "old", "m0"]);
    expect(ids).not.toContain("dup");
    expect(ids).not.toContain("long");
    // Without a time a word ranks last; remembered words come after all of them.
    expect(ids).not.toContain("bare");
    expect(ids).not.toContain("rem");
    expect(listenedForIds([entry("b", "Delta"), entry("rem", "Gamma", { updatedAt: "2026-05-01" })], ["rem"])).toEqual(["b", "rem"]);
  });

  it("writes both keys before one save, announces only the dictionary, and answers listening", async () => {
    const store = new MemoryStore();
    const events: unknown[] = [];
    const locals: string[] = [];
    const writer = new ListWriter({ store, emit: async (e, p) => void events.push([e, p]), dispatchLocal: (k) => void locals.push(k) });
    let shown: DictionaryEntry[] = [];
    const reply = await rememberSpelling(writer, { requestId: "req-1", word: "Sorvane", spokenAs: "sore vane" }, NOW, newId, (e) => (shown = e));
    // A lone remembered word is listened for: nothing else competes.
    expect(reply).toEqual({ requestId: "req-1", ok: true, listening: true });
    expect(store.writes().map((w) => (w.op === "set" ? `set ${w.key}` : w.op))).toEqual(["set personalDictionary", "set rememberedDictionaryIds", "save"]);
    expect(events).toEqual([["setting-changed", { key: DICTIONARY_KEY, value: shown }]]);
    expect(locals).toEqual([DICTIONARY_KEY]);

    store.failNext = { save: new Error("disk full") };
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const failed = await rememberSpelling(writer, { requestId: "req-2", word: "Other", spokenAs: "" }, NOW, newId, (e) => (shown = e));
    expect(failed).toEqual({ requestId: "req-2", ok: false, listening: false });
    expect(warn).toHaveBeenCalledWith("Remember spelling failed", expect.any(Error));
    expect(events).toHaveLength(1);
    warn.mockRestore();
  });

  // The page ranks dictionary words only; the user's names, which the recognizer takes first,
  // are not counted here (the core's key terms drop the lowest-ranked words for them).
  it.each([
    { pageWords: 50, profile: undefined, listening: false },
    { pageWords: 49, profile: { firstName: "Ada", lastName: "Lovelace" }, listening: true },
  ])("a word remembered behind $pageWords page words (profile $profile) is kept; listened for: $listening", async ({ pageWords, profile, listening }) => {
    const at = "2026-01-01T00:00:00.000Z";
    const page = Array.from({ length: pageWords }, (_, i) => entry(`p${i}`, `name${i}`, { updatedAt: at, addedAt: at }));
    const store = new MemoryStore({ [DICTIONARY_KEY]: page, ...(profile ? { userProfile: profile } : {}) });
    const writer = new ListWriter({ store, emit: async () => {}, dispatchLocal: () => {} });
    const reply = await rememberSpelling(writer, { requestId: "r", word: "Siobhán", spokenAs: "shiv awn" }, NOW, newId, () => {});
    expect(reply).toEqual({ requestId: "r", ok: true, listening });
    expect((store.map.get(DICTIONARY_KEY) as DictionaryEntry[]).map((e) => e.word)).toContain("Siobhán");
  });
});

describe("the main window answers Fix spelling", () => {
  it('answers "dictionary-remember" with "dictionary-remembered" within 3 s, one request after the other', async () => {
    const store = new MemoryStore({ [DICTIONARY_KEY]: [entry("a", "Aoife", { updatedAt: "2026-01-01T00:00:00.000Z" })] });
    const handlers = new Map<string, EventHandler<unknown>>();
    const replies: unknown[] = [];
    const root = await mount(
      <ListPagesProvider
        store={store}
        refreshAccount={async () => {}}
        canSync
        emitEvent={async (event, payload) => void (event === "dictionary-remembered" && replies.push(payload))}
        listenEvent={(async (event: string, handler: EventHandler<unknown>) => {
          handlers.set(event, handler);
          return () => handlers.delete(event);
        }) as never}
      >
        <HostedDictionaryPage />
      </ListPagesProvider>,
    );
    const ask = (payload: unknown) => act(async () => handlers.get("dictionary-remember")!({ event: "dictionary-remember", source: "tray", payload }));
    await vi.waitFor(() => expect(handlers.has("dictionary-remember")).toBe(true), { timeout: 3_000 });
    await ask({ requestId: "r-1", word: " Niamh ", spokenAs: "neeve" });
    await ask({ requestId: "r-2", word: "NIAMH", spokenAs: "other" });
    await ask({ requestId: "r-3", word: "  ", spokenAs: "" });
    await ask({ word: "no request id" });
    await vi.waitFor(() => expect(replies).toHaveLength(3), { timeout: 3_000, interval: 20 });
    expect(replies).toEqual([
      { requestId: "r-1", ok: true, listening: true },
      { requestId: "r-2", ok: true, listening: true },
      { requestId: "r-3", ok: false, listening: false },
    ]);
    const stored = store.map.get(DICTIONARY_KEY) as DictionaryEntry[];
    expect(stored.map((e) => [e.word, e.spokenAs])).toEqual([["Aoife", undefined], ["Niamh", "neeve"]]);
    expect(store.map.get(REMEMBERED_KEY)).toEqual([stored[1]!.id]);
    // The page shows the remembered word without being reopened.
    await vi.waitFor(() => expect([...root.querySelectorAll(".dict-row__word")].map((b) => b.textContent)).toContain("Niamh"), { timeout: 3_000 });
  });
});

describe("reading stored entries", () => {
  it("trims, drops blank words and blank optional fields, keeps order, gives missing ids", () => {
    const out = normalizeStored([
      { word: "  ", id: "gone" },
      { word: " Sorvane ", spokenAs: "  ", replacement: " Sorvane™ ", updatedAt: "2025-01-01" },
      { word: "kubectl", id: "k1", spokenAs: " cube control ", addedAt: "" },
    ]);
    expect(out).toEqual([
      { id: storedIdFor(1, " Sorvane "), word: "Sorvane", replacement: "Sorvane™", updatedAt: "2025-01-01" },
      { id: "k1", word: "kubectl", spokenAs: "cube control" },
    ]);
  });

  it.each([
    { value: { word: "x", spokenAs: 3 }, ok: false },
    { value: { id: "1" }, ok: false },
    { value: { word: "x", updatedAt: 1767225600000 }, ok: false },
    { value: { word: "x", updatedAt: undefined }, ok: true },
  ])("an element $value can be shown: $ok", ({ value, ok }) => {
    expect(isReadableEntry(value)).toBe(ok);
  });
});
