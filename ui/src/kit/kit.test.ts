import { afterEach, describe, expect, it, vi } from "vitest";
import { bounce, bounceKeyframes, squishFor, stretchKeyframes, stretchToward } from "./effects";
import { filterMenuPosition } from "./FilterMenu";
import { knobStretch, sliderValueAfterKey, sliderValueAt } from "./GlassSlider";
import { readPageTone, writePageTone } from "./PageToneControl";
import { placeTooltip } from "./SettingsWidgets";
import { tagOptions, takeTag } from "./TagField";

describe("tooltip placement", () => {
  const view = { width: 800, height: 600 };
  const bubble = { width: 320, height: 120 };
  const trigger = (left: number, top: number) => ({ left, top, right: left + 20, bottom: top + 20 });

  it.each([
    // Right edges aligned puts the caret 10 px from the corner: it is kept at 12.
    { name: "room below", trigger: trigger(500, 100), viewHeight: 600, side: "below", top: 130, left: 200, caretX: 308 },
    { name: "short window, more room above", trigger: trigger(500, 500), viewHeight: 600, side: "above", top: 370, left: 200, caretX: 308 },
    // Room for it neither way, a little more below: below, pushed up to stay inside.
    { name: "tiny window", trigger: trigger(500, 60), viewHeight: 150, side: "below", top: 18, left: 200, caretX: 308 },
    // Near the left edge: pushed to 12 px, the caret still points at the trigger.
    { name: "left edge", trigger: trigger(40, 100), viewHeight: 600, side: "below", top: 130, left: 12, caretX: 38 },
    // Right at the left edge: the caret keeps 12 px from the bubble's corner.
    { name: "at the left edge", trigger: trigger(0, 100), viewHeight: 600, side: "below", top: 130, left: 12, caretX: 12 },
    { name: "right edge", trigger: trigger(790, 100), viewHeight: 600, side: "below", top: 130, left: 468, caretX: 308 },
  ])("$name", ({ trigger: t, viewHeight, side, top, left, caretX }) => {
    expect(placeTooltip(t, bubble, { width: view.width, height: viewHeight })).toEqual({ side, top, left, caretX });
  });

  it("chooses above only when below does not fit and above has more room", () => {
    // 100 px below, 460 above, bubble 120: above.
    expect(placeTooltip(trigger(300, 468), bubble, view).side).toBe("above");
    // Equal room on both sides and neither fits: below.
    expect(placeTooltip(trigger(300, 290), { width: 320, height: 400 }, view).side).toBe("below");
  });
});

describe("filter menu placement", () => {
  it.each([
    { name: "under a button in the middle", button: { right: 500, bottom: 40 }, width: 1000, left: 280, top: 46 },
    { name: "button at the right edge stays 8 px inside", button: { right: 1000, bottom: 40 }, width: 1000, left: 772, top: 46 },
    { name: "button at the left edge", button: { right: 60, bottom: 40 }, width: 1000, left: 8, top: 46 },
    { name: "window narrower than the menu", button: { right: 100, bottom: 10 }, width: 200, left: 8, top: 16 },
  ])("$name", ({ button, width, left, top }) => {
    expect(filterMenuPosition(button, width)).toEqual({ left, top });
  });
});

describe("press effect", () => {
  const box = { left: 100, top: 100, width: 200, height: 40 };

  it("a 200 × 40 button never travels more than 3 px however far the pointer goes", () => {
    for (const [x, y] of [
      [100000, 120],
      [-100000, 120],
      [200, 100000],
      [200, -100000],
      [1e9, -1e9],
    ]) {
      const s = squishFor(box, x, y);
      expect(Math.abs(s.tx)).toBeLessThan(3);
      expect(Math.abs(s.ty)).toBeLessThan(3);
    }
  });

  it("a press at the centre only grows slightly; pulling sideways widens and flattens", () => {
    const centre = squishFor(box, 200, 120);
    expect(centre).toEqual({ tx: 0, ty: 0, sx: 1 + 3 / 200, sy: 1 + 1.6 / 40 });
    const side = squishFor(box, 100000, 120);
    expect(side.sx).toBeGreaterThan(centre.sx);
    expect(side.sy).toBeLessThan(centre.sy);
  });

  it("a zero-sized element does not move", () => {
    expect(squishFor({ left: 0, top: 0, width: 0, height: 0 }, 50, 50)).toEqual({ tx: 0, ty: 0, sx: 1, sy: 1 });
  });
});

describe("bounce and stretch", () => {
  it("bounce scales along its axis and the other way across", () => {
    expect(bounceKeyframes(0.05, "x")).toEqual([
      { offset: 0, transform: "scale(1, 1)" },
      { offset: 0.3, transform: "scale(1.05, 0.9775)" },
      { offset: 0.65, transform: "scale(0.9875, 1.0056)" },
      { offset: 1, transform: "scale(1, 1)" },
    ]);
    expect(bounceKeyframes(0.1)[1].transform).toBe("scale(0.955, 1.1)");
  });

  it.each([
    { name: "down", dx: 0, dy: 100, w: 200, h: 36, origin: "top center", first: "scale(0.9611, 1.3889)" },
    { name: "up", dx: 10, dy: -100, w: 200, h: 36, origin: "bottom center", first: "scale(0.9611, 1.3889)" },
    { name: "right, capped amount", dx: 400, dy: 0, w: 10, h: 36, origin: "left center", first: "scale(1.45, 0.955)" },
    { name: "left on a zero-width element counts 36", dx: -50, dy: 10, w: 0, h: 0, origin: "right center", first: "scale(1.3056, 0.9694)" },
  ])("stretch $name", ({ dx, dy, w, h, origin, first }) => {
    const frames = stretchKeyframes(dx, dy, w, h);
    expect(frames.map((f) => f.offset)).toEqual([0, 0.32, 0.64, 0.84, 1]);
    expect(frames[1]).toMatchObject({ transform: first, transformOrigin: origin, easing: "cubic-bezier(.3, 0, .2, 1)" });
    expect(frames[0].transformOrigin).toBe(origin);
    expect(frames[2].transformOrigin).toBe("center");
    expect(frames[4].transform).toBe("scale(1, 1)");
  });

  it("no motion, no stretch", () => {
    expect(stretchKeyframes(0, 0, 100, 36)).toEqual([]);
  });

  describe("with reduced motion", () => {
    afterEach(() => vi.unstubAllGlobals());
    it("bounce and stretch do nothing", () => {
      vi.stubGlobal("window", { matchMedia: (q: string) => ({ matches: q.includes("reduce") }) });
      const animate = vi.fn();
      const element = { animate, getBoundingClientRect: () => ({ width: 100, height: 36 }) } as unknown as HTMLElement;
      expect(bounce(element, 0.05)).toBeNull();
      expect(stretchToward(element, 10, 10)).toBeNull();
      expect(animate).not.toHaveBeenCalled();
    });
  });
});

describe("glass slider", () => {
  it.each([
    { x: 50, left: 0, width: 200, max: 100, value: 25 },
    { x: -30, left: 0, width: 200, max: 100, value: 0 },
    { x: 999, left: 0, width: 200, max: 100, value: 100 },
    { x: 50, left: 0, width: 0, max: 100, value: 0 },
    { x: 150, left: 0, width: 200, max: 0, value: 0 },
  ])("pointer at $x on a $width px track with max $max -> $value", ({ x, left, width, max, value }) => {
    expect(sliderValueAt(x, left, width, max)).toBe(value);
  });

  it.each([
    { key: "ArrowRight", value: 50, max: 100, expected: 55 },
    { key: "ArrowDown", value: 2, max: 100, expected: 0 },
    { key: "PageUp", value: 50, max: 100, expected: 80 },
    { key: "PageUp", value: 90, max: 100, expected: 100 },
    { key: "PageDown", value: 50, max: 100, expected: 20 },
    { key: "Home", value: 50, max: 100, expected: 0 },
    { key: "End", value: 50, max: 100, expected: 100 },
    { key: "ArrowUp", value: 0, max: 0, expected: 0 },
    { key: "a", value: 50, max: 100, expected: null },
  ])("$key from $value (max $max) -> $expected", ({ key, value, max, expected }) => {
    expect(sliderValueAfterKey(key, value, max, 5)).toBe(expected);
  });

  it("knob stretch grows with speed up to 0.35", () => {
    expect(knobStretch(1)).toBeCloseTo(0.18);
    expect(knobStretch(-1)).toBeCloseTo(0.18);
    expect(knobStretch(10)).toBe(0.35);
  });
});

describe("tag field", () => {
  const vocabulary = [
    { name: "Work", count: 3 },
    { name: "Personal", count: 1 },
    { name: "Workshop", count: 2 },
  ];

  it.each([
    {
      name: "empty box offers the picker and the unchosen vocabulary",
      typed: "",
      chosen: ["Personal"],
      auto: { available: true },
      kinds: ["auto:Picks from what it says", "existing:Work", "existing:Workshop"],
    },
    {
      name: "the picker's reason disables it",
      typed: "",
      chosen: [],
      auto: { available: true, unavailableReason: "Sign in first" },
      kinds: ["auto:Sign in first!", "existing:Work", "existing:Personal", "existing:Workshop"],
    },
    { name: "typed text filters, ignoring case", typed: "WORK", chosen: [], auto: { available: true }, kinds: ["existing:Work", "existing:Workshop"] },
    { name: "a new name offers to create it", typed: " Wor ", chosen: [], auto: { available: false }, kinds: ["existing:Work", "existing:Workshop", "create:Wor"] },
    { name: "a name that differs from a chosen tag only in case creates nothing", typed: "trip", chosen: ["Trip"], auto: { available: false }, kinds: [] },
    { name: "long names are cut to 40", typed: "x".repeat(45), chosen: [], auto: { available: false }, kinds: [`create:${"x".repeat(40)}`] },
  ])("$name", ({ typed, chosen, auto, kinds }) => {
    const out = tagOptions(typed, chosen, vocabulary, auto).map((o) =>
      o.kind === "auto" ? `auto:${o.hint}${o.disabled ? "!" : ""}` : `${o.kind}:${o.name}`,
    );
    expect(out).toEqual(kinds);
  });

  it("shows at most eight vocabulary tags", () => {
    const many = Array.from({ length: 12 }, (_, i) => ({ name: `t${i}`, count: i }));
    expect(tagOptions("", [], many, { available: false })).toHaveLength(8);
  });

  it.each([
    { chosen: ["A"], name: "b", max: 1, expected: ["b"] },
    { chosen: ["A"], name: "a", max: undefined, expected: null },
    { chosen: ["A"], name: "  ", max: undefined, expected: null },
    { chosen: ["A"], name: " B ", max: undefined, expected: ["A", "B"] },
    { chosen: ["A", "B"], name: "C", max: 2, expected: null },
  ])("taking $name into $chosen (max $max)", ({ chosen, name, max, expected }) => {
    expect(takeTag(chosen, name, max)).toEqual(expected);
  });
});

describe("page tone storage", () => {
  it.each([
    { stored: "paper", tone: "paper" },
    { stored: "sepia", tone: "normal" },
    { stored: null, tone: "normal" },
  ])("stored $stored reads as $tone", ({ stored, tone }) => {
    expect(readPageTone("notes", { getItem: () => stored })).toBe(tone);
  });

  it("unreadable storage reads as normal and a refused write is ignored", () => {
    const throwing = {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {
        throw new Error("quota");
      },
    };
    expect(readPageTone("notes", throwing)).toBe("normal");
    expect(() => writePageTone("notes", "black", throwing)).not.toThrow();
    const stored = new Map<string, string>();
    writePageTone("meetings", "white", { setItem: (k, v) => void stored.set(k, v) });
    expect([...stored]).toEqual([["sorvane.pageTone.meetings", "white"]]);
  });
});
