import { describe, expect, it, vi } from "vitest";
import { MemoryStore } from "../testing/memoryStore";
import { SAVED, savePopoverSetting } from "./popoverSave";

vi.mock("../bridge", () => ({
  invoke: vi.fn(async () => null),
  invokePlugin: vi.fn(async () => null),
  listen: vi.fn(async () => () => {}),
  emit: vi.fn(async () => {}),
}));

describe("a popover toggle's save", () => {
  it.each([
    { name: "saved: announced", fail: {}, answer: SAVED, announced: true },
    { name: "the file refuses: not announced, the held value shown", fail: { save: new Error("disk full") }, answer: true, announced: false },
    { name: "the store refuses: not announced, the old value shown", fail: { set: new Error("gone") }, answer: false, announced: false },
    { name: "nothing answers: not announced, nothing to show", fail: { set: new Error("gone"), get: new Error("gone") }, answer: undefined, announced: false },
  ])("$name", async ({ fail, answer, announced }) => {
    const store = new MemoryStore({ muteMusic: false });
    store.failNext = { ...fail };
    const sent: unknown[] = [];
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(await savePopoverSetting(store, async (event, payload) => void sent.push([event, payload]), "muteMusic", true)).toBe(answer);
    warn.mockRestore();
    expect(sent).toEqual(announced ? [["setting-changed", { key: "muteMusic", value: true }]] : []);
  });
});
