// @vitest-environment jsdom
import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { click, mount, typeInto, unmountAll } from "../../testing/dom";
import type { MeetingDetail } from "../types";
import { AskDock, DOCK_LABEL, DOCK_PLACEHOLDER, DOCK_PLACEHOLDER_LIVE, showsAskDock, useAskDock, type AskDockState } from "./AskDock";
import { ASK_OPEN_KEY, useAskOpen } from "./AskToggle";

afterEach(() => unmountAll());

type Shown = Pick<MeetingDetail, "turns" | "status">;
const said = (status: MeetingDetail["status"], text: string | null): Shown => ({
  status,
  turns: [{ speakerId: "s1", start: 0, end: 2, text } as MeetingDetail["turns"][number]],
});

describe("the ask dock", () => {
  it.each<[string, Shown | null, boolean, boolean]>([
    ["no meeting open", null, false, false],
    ["a ready meeting with words", said("ready", "We ship Friday."), false, true],
    ["a live meeting with words", said("recording", "Hello"), false, true],
    ["the panel is open", said("ready", "We ship Friday."), true, false],
    ["the meeting is transcribing", said("transcribing", "We ship Friday."), false, false],
    ["only blank or missing text", { status: "ready", turns: [...said("ready", "  ").turns, ...said("ready", null).turns] }, false, false],
    ["no turns at all", { status: "ready", turns: [] }, false, false],
  ])("%s: shown is %s/%s", (_, meeting, askOpen, shown) => {
    expect(showsAskDock(meeting, askOpen)).toBe(shown);
  });

  async function dockUp(live: boolean) {
    const seen: { opened: number; dock: AskDockState | null } = { opened: 0, dock: null };
    let clock = 1_765_000_000_000;
    function Harness() {
      const dock = useAskDock(
        () => seen.opened++,
        () => clock++,
      );
      seen.dock = dock;
      return <AskDock live={live} dock={dock} />;
    }
    const root = await mount(<Harness />);
    const input = root.querySelector<HTMLInputElement>(`input[aria-label="${DOCK_LABEL}"]`)!;
    const send = [...root.querySelectorAll("button")].find((b) => b.textContent === "Ask")!;
    return { seen, input, send };
  }

  it("words its field for a live or a finished meeting and caps a question at 600 characters", async () => {
    const finished = await dockUp(false);
    expect([finished.input.placeholder, finished.input.maxLength]).toEqual(["Ask Sorvane AI about this meeting…", 600]);
    unmountAll();
    const live = await dockUp(true);
    expect(live.input.placeholder).toBe("Ask Sorvane AI about the meeting so far…");
    expect([DOCK_PLACEHOLDER, DOCK_PLACEHOLDER_LIVE].every((t) => t.endsWith("\u2026"))).toBe(true);
  });

  it("opens the panel, hands the trimmed question over with the time as its key and empties the field", async () => {
    const { seen, input, send } = await dockUp(false);
    await typeInto(input, "  What did we decide?  ");
    await click(send);
    expect(seen.opened).toBe(1);
    expect(seen.dock!.seed).toEqual({ key: 1_765_000_000_000, text: "What did we decide?" });
    expect(input.value).toBe("");

    // A blank field only opens the panel; the last question is not handed over again.
    await typeInto(input, "   ");
    await act(async () => input.form!.requestSubmit());
    expect(seen.opened).toBe(2);
    expect(seen.dock!.seed).toEqual({ key: 1_765_000_000_000, text: "What did we decide?" });

    await typeInto(input, "Who follows up?");
    await act(async () => input.form!.requestSubmit());
    expect(seen.dock!.seed).toEqual({ key: 1_765_000_000_001, text: "Who follows up?" });
  });
});

describe("the Ask panel's open flag", () => {
  it.each<[string | null, boolean]>([
    ["1", true],
    ["0", false],
    ["true", false],
    [null, false],
  ])("stored %s reads as open %s, and changes are stored as 1 or 0", async (stored, open) => {
    const store = new Map<string, string>(stored === null ? [] : [[ASK_OPEN_KEY, stored]]);
    const storage = { getItem: (k: string) => store.get(k) ?? null, setItem: (k: string, v: string) => void store.set(k, v) };
    const seen: Array<ReturnType<typeof useAskOpen>> = [];
    function Harness() {
      seen.push(useAskOpen(storage));
      return null;
    }
    await mount(<Harness />);
    expect(seen.at(-1)![0]).toBe(open);
    await act(async () => seen.at(-1)![1](!open));
    expect([seen.at(-1)![0], store.get(ASK_OPEN_KEY)]).toEqual([!open, open ? "0" : "1"]);
  });
});
