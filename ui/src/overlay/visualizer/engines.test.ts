import { describe, expect, it } from "vitest";
import { MemoryStore } from "../../testing/memoryStore";
import { catExpression, newRhythmState, stepRhythm, type CatExpression } from "./cat";
import { loadVisualizerStyle, normalizeVisualizerStyle, styleLevel, VISUALIZER_STYLES, levelFromRms } from "./catalogue";
import { newOriginalBarsState, seedIdle, stepOriginalBars, themeGradient } from "./originalBars";
import { newSignatureState, peakStep, SIGNATURE_OVERLAY, stepSignature } from "./signature";
import { newStrandsState, advanceStrands, DODO_SETTINGS, strandPaths } from "./strands";
import { newTributeState, stepTribute } from "./tribute";

describe("level mapping", () => {
  it.each([
    // style, frame, level
    ["dodo", null, 0],
    ["dodo", { level: 0, rms: 0.0035 / 2 }, 0],
    ["dodo", { level: 0, rms: 0.035 / 2 }, 1],
    ["cat", { level: 0, rms: 0.035 }, 1],
    ["cat", { level: 0, rms: 0.01925 }, 0.5],
    ["winamp-tribute-2", { level: 0, rms: 0.0014 }, 0],
    ["pebble", { level: 0, rms: 0.1 }, 1],
    // Level only: mapped back onto the rms scale, then through the style's sensitivity.
    ["cat", { level: 0.5 }, 0.5],
    ["dodo", { level: 0.5 }, 1],
    ["cat", { level: 0 }, 0],
    ["cat", { level: -1 }, 0],
  ] as const)("%s %j → %f", (style, frame, expected) => {
    expect(styleLevel(style, frame as never)).toBeCloseTo(expected, 6);
  });

  it.each([
    [0.0004, 10, 0.016],
    [0.035, 1, 1],
    [0.0035, 1, 0],
  ])("rms %f at sensitivity %f → %f", (rms, sensitivity, expected) => {
    expect(levelFromRms(rms, sensitivity)).toBeCloseTo(expected, 3);
  });
});

describe("the stored style", () => {
  it.each([["ion"], [""], [undefined], [42], ["DODO"], ["calm"], ["winamp-tribute-2"]])("%j reads as a catalogue id", (stored) => {
    const id = normalizeVisualizerStyle(stored);
    expect(VISUALIZER_STYLES.map((s) => s.id)).toContain(id);
    expect(id).toBe(stored === "calm" || stored === "winamp-tribute-2" ? stored : "dodo");
  });

  it("the first read replaces an older choice with dodo once; later choices stay", async () => {
    const store = new MemoryStore({ activeVisualizerStyle: "cat" });
    expect(await loadVisualizerStyle(store)).toBe("dodo");
    expect(store.saved.at(-1)).toMatchObject({ activeVisualizerStyle: "dodo", dodoVisualizerDefaultApplied: true });
    await store.set("activeVisualizerStyle", "calm");
    expect(await loadVisualizerStyle(store)).toBe("calm");
  });
});

/** Feeds the estimator syllables `gap` seconds apart at 60 frames a second for `seconds`. */
function speak(gap: number, seconds: number, state = newRhythmState()) {
  const dt = 1 / 60;
  let pace = 0;
  for (let t = 0; t < seconds; t += dt) {
    const inSyllable = t % gap < Math.min(0.08, gap / 2);
    pace = stepRhythm(state, inSyllable ? 0.02 : 0.0005, dt);
  }
  return { pace, state };
}

describe("the cat's rhythm estimate", () => {
  it("syllables 0.25 s apart give about 5.4 taps a second: excited", () => {
    const { pace } = speak(0.25, 4);
    expect(pace).toBeGreaterThan(5.0);
    expect(pace).toBeLessThan(5.8);
    expect(catExpression(pace, "relaxed")).toBe("excited");
  });

  it("a steady tone without rhythm stays relaxed; fast syllables go wild (capped at 8)", () => {
    const state = newRhythmState();
    let pace = 0;
    for (let i = 0; i < 240; i++) pace = stepRhythm(state, 0.02, 1 / 60);
    expect(catExpression(pace, "relaxed")).toBe("relaxed");
    const fast = speak(0.15, 4).pace;
    expect(catExpression(fast, "excited")).toBe("wild");
    expect(fast).toBeLessThanOrEqual(8);
  });

  it("silence brings the pace back to 0", () => {
    const { state } = speak(0.25, 3);
    let pace = 1;
    for (let i = 0; i < 120; i++) pace = stepRhythm(state, 0, 1 / 60);
    expect(pace).toBe(0);
  });

  it.each([
    // pace, shown now, expression
    [7, "relaxed", "wild"],
    [6.8, "wild", "wild"],
    [6.8, "excited", "excited"],
    [5.2, "relaxed", "excited"],
    [5.0, "excited", "excited"],
    [5.0, "relaxed", "focused"],
    [4.8, "excited", "focused"],
    [3.2, "focused", "focused"],
    [3.2, "alert", "alert"],
    [1.5, "alert", "alert"],
    [1.5, "relaxed", "relaxed"],
    [1.4, "alert", "relaxed"],
    [0, "wild", "relaxed"],
  ] as Array<[number, CatExpression, CatExpression]>)("pace %f while %s → %s", (pace, current, expected) => {
    expect(catExpression(pace, current)).toBe(expected);
  });
});

describe("tribute peaks", () => {
  it.each([
    [false, 0.18, 7],
    [true, 0.35, 3],
  ])("histogram %s: peaks hang %f s, then fall at %f a second", (histogram, hold, rate) => {
    const state = newTributeState(histogram);
    // Every column just rose to 5: its peak is set and held.
    state.columns = state.columns.map(() => ({ height: 5, peak: 5, hold: hold }));
    const peak0 = 5;
    const col = 3;
    // Silence: the bar drops fast, the peak stays for the hold time.
    const dt = 0.01;
    let t = 0;
    for (; t < hold - 0.02; t += dt) stepTribute(state, 0, dt, histogram);
    expect(state.columns[col].peak).toBeCloseTo(peak0, 6);
    for (; t < hold + 0.5; t += dt) stepTribute(state, 0, dt, histogram);
    const fallen = peak0 - state.columns[col].peak;
    expect(fallen / (t - hold)).toBeGreaterThan(rate * 0.9);
    expect(fallen / (t - hold)).toBeLessThan(rate * 1.1);
  });

  it.each([
    // v, peak, hold, dt, holdTime, fallRate → [peak, hold]
    [2, 1, 0, 0.1, 0.5, 10, [2, 0.5]],
    [0, 2, 0.5, 0.1, 0.5, 10, [2, 0.4]],
    [0, 2, 0.05, 0.1, 0.5, 10, [1.5, 0]],
    [1.9, 2, 0, 0.1, 0, 10, [1.9, 0]],
  ])("peakStep(%f, %f, %f, %f, %f, %f)", (v, peak, hold, dt, holdTime, rate, expected) => {
    const [p, h] = peakStep(v, peak, hold, dt, holdTime, rate);
    expect(p).toBeCloseTo(expected[0], 9);
    expect(h).toBeCloseTo(expected[1], 9);
  });

  it("with peak hold 0 the mini peak starts falling at once", () => {
    const state = newSignatureState();
    for (let i = 0; i < 30; i++) stepSignature(state, "mini", 1, 1 / 30, SIGNATURE_OVERLAY.mini);
    const before = state.miniPeak[0];
    stepSignature(state, "mini", 0, 1 / 30, SIGNATURE_OVERLAY.mini);
    stepSignature(state, "mini", 0, 1 / 30, SIGNATURE_OVERLAY.mini);
    expect(state.miniPeak[0]).toBeLessThan(before);
  });
});

describe("original bars in silence", () => {
  it("drift left and shrink until they vanish", () => {
    const state = newOriginalBarsState();
    seedIdle(state);
    stepOriginalBars(state, null);
    // Bar 15's 0.58 moved left by about 0.58 of a bar and shrank by 0.965.
    expect(state.values[15]).toBeCloseTo(0.58 * (1 - (0.58 + 0.08 * Math.sin(0.17))) * 0.965, 6);
    for (let i = 0; i < 400; i++) stepOriginalBars(state, null);
    expect(state.values.every((v) => v === 0)).toBe(true);
  });

  it.each([
    [0, "rgb(0, 0, 0)"],
    [0.25, "rgb(128, 0, 0)"],
    [0.5, "rgb(255, 0, 0)"],
    [0.75, "rgb(255, 128, 0)"],
    [1, "rgb(255, 255, 0)"],
  ])("theme gradient at %f", (a, css) => {
    expect(themeGradient(a, "#000000", "#ff0000", "#ffff00")).toBe(css);
  });
});

describe("strands", () => {
  it("start as straight lines and settle into the resting motion in silence", () => {
    const state = newStrandsState();
    expect(strandPaths(state, DODO_SETTINGS)[0]).toBe("M-6.00 36.00L366.00 36.00");
    for (let i = 0; i < 60; i++) advanceStrands(state, 1 / 60, 1, DODO_SETTINGS);
    expect(state.strands[0].energy).toBeGreaterThan(0.9);
    for (let i = 0; i < 600; i++) advanceStrands(state, 1 / 60, 0, DODO_SETTINGS);
    const ys = strandPaths(state, DODO_SETTINGS)[2]
      .split(/[ML]/)
      .filter(Boolean)
      .map((p) => Number(p.split(" ")[1]));
    expect(ys).toHaveLength(81);
    for (const y of ys) expect(Math.abs(y - 36)).toBeLessThan(1.5);
  });

  it("a long display frame runs at most 0.06 s of steps", () => {
    const state = newStrandsState();
    advanceStrands(state, 0, 0.5, DODO_SETTINGS);
    const idle = state.strands[0].idle;
    advanceStrands(state, 1, 0.5, DODO_SETTINGS);
    expect(state.strands[0].idle - idle).toBeCloseTo(3 / 60, 6);
  });
});
