import { describe, expect, it } from "vitest";
import { TaskQueue } from "./listSetting";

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
