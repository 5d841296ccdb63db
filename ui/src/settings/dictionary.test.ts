import { describe, expect, it } from "vitest";
import { MemoryStore } from "../testing/memoryStore";
import { listenedForIds, rememberAndWrite, rememberWord, TaskQueue, type DictionaryCopy } from "./dictionary";
import type { DictionaryEntry } from "./rules";

const NOW = "2026-12-15T10:00:00.000Z";
let counter = 0;
const newId = () => `new-${++counter}`;

const entry = (id: string, word: string, extra: Partial<DictionaryEntry> = {}): DictionaryEntry => ({ id, word, ...extra });
const full = (): DictionaryCopy => ({ entries: Array.from({ length: 200 }, (_, i) => entry(`e${i}`, `word${i}`)), rememberedIds: [] });

describe("remembering a spelling", () => {
  const rows: Array<{ name: string; copy: DictionaryCopy; word: string; spokenAs: string; expect: null | { entries: DictionaryEntry[]; rememberedIds: string[] } }> = [
    {
      name: "a new word is added and remembered",
      copy: { entries: [entry("a", "Kubernetes")], rememberedIds: [] },
      word: "  Sorvane ",
      spokenAs: "sore vane",
      expect: { entries: [entry("a", "Kubernetes"), entry("new-1", "Sorvane", { spokenAs: "sore vane", updatedAt: NOW })], rememberedIds: ["new-1"] },
    },
    {
      name: "a word present in other capitals keeps its spelling and spoken form",
      copy: { entries: [entry("a", "iPhone", { spokenAs: "eye phone" })], rememberedIds: ["x"] },
      word: "IPHONE",
      spokenAs: "i phone",
      expect: { entries: [entry("a", "iPhone", { spokenAs: "eye phone", updatedAt: NOW })], rememberedIds: ["x"] },
    },
    {
      name: "a present word without a spoken form takes the request's",
      copy: { entries: [entry("a", "Zoë")], rememberedIds: [] },
      word: "zoë",
      spokenAs: "zoey",
      expect: { entries: [entry("a", "Zoë", { spokenAs: "zoey", updatedAt: NOW })], rememberedIds: [] },
    },
    { name: "a blank word writes nothing", copy: { entries: [], rememberedIds: [] }, word: "   ", spokenAs: "x", expect: null },
    { name: "a new word for a full dictionary writes nothing", copy: full(), word: "extra", spokenAs: "x", expect: null },
    {
      name: "a present word in a full dictionary is still refreshed",
      copy: full(),
      word: "WORD7",
      spokenAs: "seven",
      expect: { entries: full().entries.map((e) => (e.id === "e7" ? { ...e, spokenAs: "seven", updatedAt: NOW } : e)), rememberedIds: [] },
    },
  ];
  it.each(rows)("$name", ({ copy, word, spokenAs, expect: expected }) => {
    counter = 0;
    const next = rememberWord(copy, { requestId: "r", word, spokenAs }, NOW, newId);
    if (expected === null) expect(next).toBeNull();
    else expect({ entries: next!.entries, rememberedIds: next!.rememberedIds }).toEqual(expected);
  });

  it("the listened-for words: not remembered first, newest first, short and distinct, at most 50", () => {
    const entries = [
      entry("old", "Alpha", { updatedAt: "2026-01-01" }),
      entry("new", "Beta", { updatedAt: "2026-03-01" }),
      entry("dup", "beta", { updatedAt: "2026-02-01" }),
      entry("long", "Supercalifragilistics", { updatedAt: "2026-04-01" }),
      entry("rem", "Gamma", { updatedAt: "2026-05-01" }),
      ...Array.from({ length: 60 }, (_, i) => entry(`m${i}`, `m${i}`, { updatedAt: "2025-01-01" })),
    ];
    const ids = listenedForIds(entries, ["rem"]);
    expect(ids.size).toBe(50);
    expect([...ids].slice(0, 2)).toEqual(["new", "old"]);
    expect(ids.has("dup")).toBe(false);
    expect(ids.has("long")).toBe(false);
    // Remembered words come last: 60 plain words fill the 50 before it.
    expect(ids.has("rem")).toBe(false);
  });

  it("writes both keys before one save, announces only the dictionary, and answers listening", async () => {
    const store = new MemoryStore();
    const events: unknown[] = [];
    const locals: string[] = [];
    let copy: DictionaryCopy = { entries: [], rememberedIds: [] };
    const reply = await rememberAndWrite(
      { store, emit: async (e, p) => void events.push([e, p]), dispatchLocal: (k) => void locals.push(k) },
      () => copy,
      (c) => (copy = c),
      { requestId: "req-1", word: "Sorvane", spokenAs: "sore vane" },
      () => NOW,
    );
    // A lone remembered word is listened for: nothing else competes.
    expect(reply).toEqual({ requestId: "req-1", ok: true, listening: true });
    expect(store.writes().map((w) => (w.op === "set" ? `set ${w.key}` : w.op))).toEqual(["set personalDictionary", "set rememberedDictionaryIds", "save"]);
    expect(events).toEqual([["setting-changed", { key: "personalDictionary", value: copy.entries }]]);
    expect(locals).toEqual(["personalDictionary"]);

    store.failNext = { save: new Error("disk full") };
    const failed = await rememberAndWrite(
      { store, emit: async (e, p) => void events.push([e, p]), dispatchLocal: () => {} },
      () => copy,
      (c) => (copy = c),
      { requestId: "req-2", word: "Other", spokenAs: "" },
    );
    expect(failed).toEqual({ requestId: "req-2", ok: false, listening: false });
    expect(events).toHaveLength(1);
  });

  it("the queue runs tasks one at a time, whatever the previous one did", async () => {
    const queue = new TaskQueue();
    const order: string[] = [];
    let release!: () => void;
    const first = queue.run(async () => {
      order.push("first start");
      await new Promise<void>((r) => (release = r));
      order.push("first end");
      throw new Error("first failed");
    });
    const second = queue.run(async () => {
      order.push("second");
      return 2;
    });
    await Promise.resolve();
    expect(order).toEqual(["first start"]);
    release();
    await expect(first).rejects.toThrow("first failed");
    expect(await second).toBe(2);
    expect(order).toEqual(["first start", "first end", "second"]);
  });
});
