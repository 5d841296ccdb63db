import { describe, expect, it } from "vitest";
import { makeAppIconLoader } from "./appIcons";

const PICTURE = "data:image/png;base64,iVBORw0KGgo=";

// A core whose answers come from a script, one per call; waits are recorded and pass at once.
function scripted(answers: Array<string | null | Error>) {
  const calls: string[] = [];
  const waits: number[] = [];
  const loader = makeAppIconLoader(
    async (name) => {
      calls.push(name);
      const next = answers.shift() ?? null;
      if (next instanceof Error) throw next;
      return next;
    },
    async (ms) => {
      waits.push(ms);
    },
  );
  return { loader, calls, waits };
}

describe("loading an application's icon", () => {
  it.each<[string, Array<string | null | Error>, string | null, number[]]>([
    ["the first answer", [PICTURE], PICTURE, []],
    ["the second, after 400 ms", [null, PICTURE], PICTURE, [400]],
    ["the third, after a further 800 ms; a failed call counts as none", [new Error("no"), null, PICTURE], PICTURE, [400, 800]],
    ["none after three tries", [null, null, null, PICTURE], null, [400, 800]],
  ])("%s", async (_name, answers, picture, waits) => {
    const core = scripted(answers);
    expect(await core.loader.load("Safari")).toBe(picture);
    expect(core.waits).toEqual(waits);
    expect(core.calls.length).toBe(waits.length + 1);
  });

  it("asks once for callers of the same name, and never again once it has the picture", async () => {
    const core = scripted([null, PICTURE]);
    const [a, b] = await Promise.all([core.loader.load("Safari"), core.loader.load("Safari")]);
    expect([a, b]).toEqual([PICTURE, PICTURE]);
    expect(core.loader.cached("Safari")).toBe(PICTURE);
    expect(await core.loader.load("Safari")).toBe(PICTURE);
    expect(core.calls).toEqual(["Safari", "Safari"]);
  });

  it("forgets a name that got no picture, so a later showing asks again", async () => {
    const core = scripted([null, null, null, PICTURE]);
    expect(await core.loader.load("Gmail")).toBeNull();
    expect(core.loader.cached("Gmail")).toBeNull();
    expect(await core.loader.load("Gmail")).toBe(PICTURE);
    expect(core.calls.length).toBe(4);
  });
});
