// @vitest-environment jsdom
import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { mount, typeInto, unmountAll } from "../../testing/dom";
import { ColorRow, placePicker } from "../themes/ColorRow";
import { FrameClockContext, useFrameLoop, type FrameClock } from "./frameLoop";
import { TributeVisualizer } from "./renderers";

afterEach(unmountAll);

/** A frame clock the test advances by hand. */
function fakeClock() {
  let next = 1;
  const waiting = new Map<number, (now: number) => void>();
  const clock: FrameClock & { hide: boolean; frame(now: number): Promise<void> } = {
    hide: false,
    request(cb) {
      waiting.set(next, cb);
      return next++;
    },
    cancel(id) {
      waiting.delete(id);
    },
    hidden() {
      return clock.hide;
    },
    async frame(now) {
      const due = [...waiting.values()];
      waiting.clear();
      await act(async () => due.forEach((cb) => cb(now)));
    },
  };
  return clock;
}

function Probe({ running, seen }: { running: boolean; seen: number[] }) {
  useFrameLoop(running, (dt) => seen.push(Number(dt.toFixed(4))), 0.06, 1 / 60);
  return null;
}

describe("display-frame loops", () => {
  it("start with 1/60 s, cap long gaps at 0.06 s, skip hidden frames and restart after them", async () => {
    const clock = fakeClock();
    const seen: number[] = [];
    await mount(
      <FrameClockContext.Provider value={clock}>
        <Probe running seen={seen} />
      </FrameClockContext.Provider>,
    );
    await clock.frame(1000);
    await clock.frame(1016);
    await clock.frame(2000);
    clock.hide = true;
    await clock.frame(2016);
    clock.hide = false;
    await clock.frame(5000);
    expect(seen).toEqual([0.0167, 0.016, 0.06, 0.0167]);
  });

  it("a paused tribute draws its still picture and never advances", async () => {
    const clock = fakeClock();
    const root = await mount(
      <FrameClockContext.Provider value={clock}>
        <TributeVisualizer level={1} paused still={false} histogram={false} />
      </FrameClockContext.Provider>,
    );
    const heights = () => [...root.querySelectorAll("rect[height]")].map((r) => r.getAttribute("height")).join(",");
    const before = heights();
    for (let t = 0; t < 500; t += 16) await clock.frame(t);
    expect(heights()).toBe(before);
    expect(root.querySelector("svg")!.getAttribute("aria-label")).toBe("Winamp Tribute 1: retro spectrum bars with falling peaks");
  });

  it("a live tribute steps at most 30 times a second, however fast the display", async () => {
    const clock = fakeClock();
    const root = await mount(
      <FrameClockContext.Provider value={clock}>
        <TributeVisualizer level={1} paused={false} still={false} histogram={false} />
      </FrameClockContext.Provider>,
    );
    const heights = () => [...root.querySelectorAll("rect[height]")].map((r) => r.getAttribute("height")).join(",");
    let steps = 0;
    let last = heights();
    for (let t = 0; t <= 1000; t += 1000 / 120) {
      await clock.frame(t);
      const now = heights();
      if (now !== last) steps++;
      last = now;
    }
    expect(steps).toBeGreaterThanOrEqual(28);
    expect(steps).toBeLessThanOrEqual(31);
  });
});

describe("colour row", () => {
  it("a stored rgba colour edits as hex with its opacity; a new hex keeps the opacity, 100 % writes plain hex", async () => {
    const writes: string[] = [];
    const root = await mount(<ColorRow label="Border" value="rgba(167,167,167,0.7)" fallback="#5E5E5E" onChange={(t) => writes.push(t)} />);
    const hex = root.querySelector<HTMLInputElement>('input[aria-label="Border hex"]')!;
    const slider = root.querySelector<HTMLInputElement>('input[aria-label="Border opacity"]')!;
    expect(hex.value).toBe("A7A7A7");
    expect(slider.value).toBe("70");
    await typeInto(hex, "#FF 00");
    await typeInto(hex, "#FF 0000");
    await typeInto(slider, "100");
    expect(writes).toEqual(["rgba(255,0,0,0.7)", "#a7a7a7"]);
  });
});

describe("picker placement", () => {
  const win = { width: 800, height: 600 };
  it.each([
    // chip (left, top), where the panel opens
    [{ left: 100, top: 100 }, { left: 10, top: 130 }],
    [{ left: 700, top: 100 }, { left: 546, top: 130 }],
    [{ left: 400, top: 500 }, { left: 289, top: 302 }],
    [{ left: 400, top: 290 }, { left: 289, top: 320 }],
  ])("chip at %j opens at %j", (chip, expected) => {
    const rect = { left: chip.left, right: chip.left + 22, top: chip.top, bottom: chip.top + 20 };
    expect(placePicker(rect, win)).toEqual(expected);
  });

  it.each([
    // window height, chip top: no room on either side, so the roomier side, kept inside the window
    [330, 150, { left: 10, top: 132 }],
    [320, 180, { left: 10, top: 10 }],
  ])("a %d-point window with the chip at %d opens at %j", (height, top, expected) => {
    expect(placePicker({ left: 100, right: 122, top, bottom: top + 20 }, { width: 800, height })).toEqual(expected);
  });
});
