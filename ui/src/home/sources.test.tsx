// @vitest-environment jsdom
import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { invoke, listen } from "../bridge";
import { mount, unmountAll } from "../testing/dom";
import { loadMeetings, useHomeSources, type HomeMeetings } from "./sources";

vi.mock("../bridge", () => ({
  invoke: vi.fn(async () => null),
  listen: vi.fn(async () => () => {}),
}));

afterEach(unmountAll);

const meeting = (id: string, createdAtMs: number, status = "ready") => ({ id, createdAtMs, status, title: id });

describe("the meetings Home shows", () => {
  const failure = () => Promise.reject(new Error("not available yet"));
  it.each<[string, () => Promise<unknown>, (id: string) => Promise<unknown>, HomeMeetings | null, string[]]>([
    ["a failed list is no answer", failure, failure, null, []],
    ["a list that is not a list is no answer", async () => ({ meetings: [] }), failure, null, []],
    ["an empty list", async () => [], failure, { meetings: [], latest: null }, []],
    [
      "the newest ready meeting is fetched whole; a newer one still recording is not it",
      async () => [meeting("a", 1), meeting("b", 3), meeting("c", 9, "recording"), { id: 7 }],
      async (id) => ({ ...meeting(id, 3), summary: { overview: "all of it" } }),
      { meetings: [meeting("a", 1), meeting("b", 3), meeting("c", 9, "recording")], latest: { ...meeting("b", 3), summary: { overview: "all of it" } } },
      ["b"],
    ],
    ["a failed fetch of the newest leaves no latest meeting", async () => [meeting("a", 1)], failure, { meetings: [meeting("a", 1)], latest: null }, ["a"]],
    ["no ready meeting fetches nothing", async () => [meeting("a", 1, "processing")], failure, { meetings: [meeting("a", 1, "processing")], latest: null }, []],
  ])("%s", async (_name, list, get, expected, fetched) => {
    const asked: string[] = [];
    const source = {
      list,
      get: (id: string) => {
        asked.push(id);
        return get(id);
      },
    };
    expect(await loadMeetings(source)).toEqual(expected);
    expect(asked).toEqual(fetched);
  });

  it("keeps the last answer for the page's life and reads again on a meeting update", async () => {
    const answers: Array<unknown[] | Error> = [[meeting("a", 1, "processing")], new Error("down"), [meeting("a", 1, "processing"), meeting("b", 2, "processing")]];
    vi.mocked(invoke).mockImplementation((async (command: string) => {
      if (command !== "meetings_list") return [];
      const next = answers.shift()!;
      if (next instanceof Error) throw next;
      return next;
    }) as typeof invoke);
    const handlers = new Map<string, () => void>();
    vi.mocked(listen).mockImplementation((async (event: string, handler: () => void) => {
      handlers.set(event, handler);
      return () => {};
    }) as typeof listen);
    let shown: ReturnType<typeof useHomeSources> = {};
    function Probe() {
      shown = useHomeSources();
      return null;
    }
    await mount(<Probe />);
    expect(shown.meetings?.meetings.map((m) => m.id)).toEqual(["a"]);
    expect(shown.recent).toEqual([]);
    unmountAll();

    // Shown again while the core fails: the last known list at once, and still after the failure.
    await mount(<Probe />);
    expect(shown.meetings?.meetings.map((m) => m.id)).toEqual(["a"]);
    await act(async () => handlers.get("meeting-updated")!());
    expect(shown.meetings?.meetings.map((m) => m.id)).toEqual(["a", "b"]);
    expect([...handlers.keys()].sort()).toEqual(["account-session-changed", "meeting-updated"]);
  });
});
