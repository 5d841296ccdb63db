import { describe, expect, it } from "vitest";
import { parseReadyUpdate, UpdateCheck } from "./updates";

describe("a staged update as the core reports it", () => {
  it.each([
    [{ version: "1.0.16", notes: "Faster." }, { version: "1.0.16", notes: "Faster." }],
    [{ version: "1.0.16" }, { version: "1.0.16", notes: "" }],
    [{ version: "" }, null],
    [null, null],
    ["1.0.16", null],
  ])("%j reads as %j", (answer, expected) => expect(parseReadyUpdate(answer)).toEqual(expected));
});

describe("one window's update check", () => {
  const rows: Array<[string, () => Promise<unknown>, { found: unknown; state: { checking: boolean; result: string; message: string } }]> = [
    ["nothing newer", async () => null, { found: null, state: { checking: false, result: "current", message: "" } }],
    ["an update staged", async () => ({ version: "1.0.16" }), { found: { version: "1.0.16", notes: "" }, state: { checking: false, result: "", message: "" } }],
    ["a failed check", async () => Promise.reject("The feed could not be reached."), { found: null, state: { checking: false, result: "error", message: "The feed could not be reached." } }],
  ];
  it.each(rows)("%s", async (_name, ask, expected) => {
    const check = new UpdateCheck();
    const seen: boolean[] = [];
    check.subscribe(() => seen.push(check.get().checking));
    expect(await check.run(ask)).toEqual(expected.found);
    expect(check.get()).toEqual(expected.state);
    expect(seen).toEqual([true, false]);
  });

  it("a second check while one runs is not started", async () => {
    const check = new UpdateCheck();
    let answer!: (v: unknown) => void;
    let asked = 0;
    const ask = () => {
      asked++;
      return new Promise((r) => (answer = r));
    };
    const first = check.run(ask);
    expect(await check.run(ask)).toBeNull();
    answer(null);
    await first;
    expect(asked).toBe(1);
  });
});
