import { describe, expect, it } from "vitest";
import { DEFAULT_ROW_HEIGHT, islandGeometry, meterStep } from "./NotchIsland";
import { ChangeReporter, glassKey, glassRegionsOf, hitRegionOf, type Box } from "./regions";

const b = (left: number, top: number, right: number, bottom: number): Box => ({ left, top, right, bottom });

describe("the hit region", () => {
  it.each([
    { boxes: [], region: null },
    { boxes: [b(10, 20, 110, 70)], region: { x: 10, y: 20, width: 100, height: 60, viewportHeight: 800 } },
    { boxes: [b(10.2, 20.3, 110.1, 70.2), b(40, 5.76, 60, 30)], region: { x: 10, y: 6, width: 100, height: 74.5, viewportHeight: 800 } },
  ])("of $boxes.length boxes, with 10 px of slack below", ({ boxes, region }) => {
    expect(hitRegionOf(boxes, 800)).toEqual(region);
  });

  it("is sent again only when a rounded value moved by half a pixel", () => {
    const sent: unknown[] = [];
    const reporter = new ChangeReporter((r) => sent.push(r));
    for (const right of [110, 110.2, 109.8, 110.3, 111]) reporter.offer(hitRegionOf([b(10, 20, right, 70)], 800)!);
    expect(sent.map((r) => (r as { width: number }).width)).toEqual([100, 100.5, 101]);
  });
});

describe("the glass behind the answer", () => {
  it.each([
    { name: "none without the panel", glass: null, island: null, notch: false, want: [] },
    {
      name: "the panel's box with round corners at the bottom",
      glass: b(100, 400, 920, 700),
      island: null,
      notch: false,
      want: [{ id: "answer", x: 100, y: 400, width: 820, height: 300, viewportHeight: 900, cornerRadius: 16 }],
    },
    {
      name: "at the notch, square and no lower than 22 px above the island's bottom",
      glass: b(100, 32, 660, 500),
      island: b(100, 0, 660, 480),
      notch: true,
      want: [{ id: "answer", x: 100, y: 32, width: 560, height: 426, viewportHeight: 900, cornerRadius: 0 }],
    },
  ])("$name", ({ glass, island, notch, want }) => {
    expect(glassRegionsOf(glass, island, notch, 900)).toEqual(want);
  });

  it("compares lists by their half-pixel geometry", () => {
    const at = (x: number) => glassRegionsOf(b(x, 0, x + 100, 100), null, false, 900);
    expect(glassKey(at(10.1))).toBe(glassKey(at(9.9)));
    expect(glassKey(at(10.1))).not.toBe(glassKey(at(10.4)));
  });
});

describe("the notch island's geometry", () => {
  const housing = { notch: true, notchWidth: 200, barHeight: 38, topTaken: false };
  const tab = { notch: true, notchWidth: 0, barHeight: 0, topTaken: false };
  it.each([
    { name: "tab, default wing", layout: tab, visible: true, hasLabel: false, status: "listening" as const, bodyWidth: null, width: 153, wing: 58 },
    { name: "housing with a label", layout: housing, visible: true, hasLabel: true, status: null, bodyWidth: null, width: 448, wing: 124 },
    { name: "housing with a label and an answer", layout: housing, visible: true, hasLabel: true, status: null, bodyWidth: 560, width: 560, wing: 124 },
    { name: "pasted widens the wing", layout: housing, visible: true, hasLabel: false, status: "pasted" as const, bodyWidth: null, width: 408, wing: 104 },
    { name: "resting", layout: housing, visible: false, hasLabel: false, status: null, bodyWidth: null, width: 268, wing: 34 },
  ])("$name", ({ layout, visible, hasLabel, status, bodyWidth, width, wing }) => {
    const g = islandGeometry({ layout, visible, hasLabel, status, bodyWidth });
    expect([g.width, g.wing]).toEqual([width, wing]);
  });

  it("uses a 32 px row when the layout gives no height", () => {
    expect(islandGeometry({ layout: { notch: true, notchWidth: 0, barHeight: 0, topTaken: false }, visible: true, hasLabel: false, status: null, bodyWidth: null }).rowHeight).toBe(
      DEFAULT_ROW_HEIGHT,
    );
  });
});

describe("the notch meter", () => {
  it.each([
    { name: "silence keeps the bar flat", peak: 0, ceiling: 0.25, value: 0, next: 0.25 },
    { name: "a quiet voice after silence fills part of the bar", peak: 0.166, ceiling: 0.25, value: (0.166 - 0.06) / 0.19, next: 0.25 },
    { name: "a loud voice lifts the ceiling at once and fills the bar", peak: 0.417, ceiling: 0.25, value: 1, next: 0.417 },
    { name: "the ceiling sinks slowly", peak: 0, ceiling: 0.5, value: 0, next: 0.5 * 0.983 },
  ])("$name", ({ peak, ceiling, value, next }) => {
    const step = meterStep(peak, ceiling);
    expect(step.value).toBeCloseTo(value, 5);
    expect(step.ceiling).toBeCloseTo(next, 5);
    // A quiet voice after silence draws a bar of about 10 px of the 16.
    if (peak === 0.166) expect(2.5 + step.value * 13.5).toBeCloseTo(10, 0);
  });
});
