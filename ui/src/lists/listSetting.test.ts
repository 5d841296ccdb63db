import { describe, expect, it } from "vitest";
import { MemoryStore } from "../testing/memoryStore";
import { ListWriter, TaskQueue } from "./listSetting";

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
