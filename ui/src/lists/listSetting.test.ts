import { describe, expect, it } from "vitest";
import type { ConditionalWrite } from "../store/settingsStore";
import { MemoryStore } from "../testing/memoryStore";
import { ListWriteConflict, ListWriter, MAX_WRITE_ATTEMPTS, TaskQueue } from "./listSetting";

describe("the write queue", () => {
  it("runs tasks one at a time, whatever the previous one did", async () => {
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

describe("a stored object's read-modify-write", () => {
  it("builds on what is stored now, keeps other members, and announces nothing", async () => {
    const store = new MemoryStore({ tagColors: { work: "blue", "from elsewhere": "pink" } });
    const announced: unknown[] = [];
    const writer = new ListWriter({ store, emit: async (...e) => void announced.push(e), dispatchLocal: (k) => announced.push(k) });
    const written = await writer.updateRecord("tagColors", (stored) => ({ ...stored, work: "green" }));
    expect(written).toEqual({ work: "green", "from elsewhere": "pink" });
    expect(store.saved).toEqual([{ tagColors: { work: "green", "from elsewhere": "pink" } }]);
    expect(announced).toEqual([]);

    store.map.set("tagColors", ["not an object"]);
    expect(await writer.updateRecord("tagColors", (stored) => ({ ...stored, home: "orange" }))).toEqual({ home: "orange" });
    expect(await writer.updateRecord("tagColors", () => null)).toBeNull();
    expect(store.saved).toHaveLength(2);
  });
});

/** A window's writer over a shared store, recording what it announced. */
function windowWriter(store: MemoryStore) {
  const announced: unknown[] = [];
  const locals: string[] = [];
  const writer = new ListWriter({ store, emit: async (_event, payload) => void announced.push(payload), dispatchLocal: (k) => locals.push(k) });
  return { writer, announced, locals };
}

describe("two windows writing one list", () => {
  it("both keep their edit when each read the list before either wrote it", async () => {
    const store = new MemoryStore({ localNotes: ["old"] });
    const main = windowWriter(store);
    const popover = windowWriter(store);
    const seen: unknown[][] = [];

    store.hold();
    const fromMain = main.writer.update("localNotes", (stored) => [...stored, "from main"]);
    const fromPopover = popover.writer.update("localNotes", (stored) => {
      seen.push(stored);
      return [...stored, "from popover"];
    });
    // Both reads wait at the store, so both windows start from the same copy.
    await expect.poll(() => store.ops.filter((o) => o.op === "get").length).toBe(2);
    store.release();
    await Promise.all([fromMain, fromPopover]);

    expect(store.map.get("localNotes")).toEqual(["old", "from main", "from popover"]);
    // The popover lost the race once and built its edit again on the main window's list.
    expect(store.ops.filter((o) => o.op === "unchanged-failed")).toHaveLength(1);
    expect(seen).toEqual([["old"], ["old", "from main"]]);
    expect(store.saved.at(-1)).toEqual({ localNotes: ["old", "from main", "from popover"] });
    expect(main.announced).toEqual([{ key: "localNotes", value: ["old", "from main"] }]);
    expect(popover.announced).toEqual([{ key: "localNotes", value: ["old", "from main", "from popover"] }]);
    expect([main.locals, popover.locals]).toEqual([["localNotes"], ["localNotes"]]);
  });

  it("gives up, writing and announcing nothing, when other writers change the list before every attempt", async () => {
    // Another window appends to the list just before each of this writer's compare-and-sets.
    class BusyStore extends MemoryStore {
      busy = true;
      override async setIfUnchanged(entries: readonly ConditionalWrite[]): Promise<boolean> {
        if (this.busy) this.map.set("spokenSnippets", [...(this.map.get("spokenSnippets") as unknown[]), "elsewhere"]);
        return super.setIfUnchanged(entries);
      }
    }
    const store = new BusyStore({ spokenSnippets: [] });
    const { writer, announced, locals } = windowWriter(store);
    let built = 0;
    const writing = writer.update("spokenSnippets", (stored) => {
      built++;
      return [...stored, "mine"];
    });

    await expect(writing).rejects.toThrow(ListWriteConflict);
    await expect(writing).rejects.toThrow("spokenSnippets kept changing in other windows; the change was not saved.");
    expect(built).toBe(MAX_WRITE_ATTEMPTS);
    expect(store.map.get("spokenSnippets")).toEqual(Array(MAX_WRITE_ATTEMPTS).fill("elsewhere"));
    expect(store.saved).toEqual([]);
    expect([announced, locals]).toEqual([[], []]);
    // The key's queue is free for the next change.
    store.busy = false;
    expect(await writer.update("spokenSnippets", (stored) => [...stored, "mine"])).toHaveLength(MAX_WRITE_ATTEMPTS + 1);
  });
});
