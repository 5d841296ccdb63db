import { describe, expect, it } from "vitest";
import {
  EMPTY_HISTORY,
  METER_HISTORY,
  PEAK_FLOOR,
  advanceMeter,
  agoLabel,
  avatarLetter,
  captionAge,
  elapsedLabel,
  meterBars,
  meterLevel,
  notchNeckPath,
  peopleCount,
  personColor,
  readSnapshot,
  springBack,
  windowWidth,
  type LivePerson,
} from "./recorderRules";

describe("the level meter", () => {
  it.each([
    [0.1, 34 / 48],
    [0.01, 14 / 48],
    [0.001, 0],
    [0, 0],
    [-1, 0],
    [Number.NaN, 0],
    [0.5, 0.9996],
    [1, 1],
  ])("meterLevel(%s) = %s", (amplitude, level) => {
    expect(meterLevel(amplitude)).toBeCloseTo(level, 4);
  });

  const frame = (micLevel: number, systemLevel = 0, paused = false) => ({ micLevel, systemLevel, paused });
  const run = (frames: ReturnType<typeof frame>[]) => frames.reduce(advanceMeter, EMPTY_HISTORY);

  it("adds one bar per two frames, the louder of the two, and keeps the newest 29", () => {
    const two = run([frame(0.01), frame(0.1, 0.01)]);
    expect(two.mine).toEqual([meterLevel(0.1)]);
    expect(two.theirs).toEqual([meterLevel(0.01)]);
    expect(run([frame(0.1)]).mine).toEqual([]);
    const long = run(Array.from({ length: 2 * (METER_HISTORY + 5) }, (_, i) => frame(i < 10 ? 0.5 : 0.01)));
    expect(long.mine).toHaveLength(METER_HISTORY);
    expect(long.mine.every((v) => v === meterLevel(0.01))).toBe(true);
  });

  it("keeps the peak at 0.25 or above in a quiet meeting, so silence never fills the meter", () => {
    const quiet = run(Array.from({ length: 40 }, () => frame(0.002, 0.002)));
    expect(quiet.peakMine).toBe(PEAK_FLOOR);
    expect(quiet.peakTheirs).toBe(PEAK_FLOOR);
    expect(Math.max(...meterBars(quiet.mine, quiet.peakMine, 29))).toBeLessThan(0.35);
    // A loud moment sets the peak, which then decays by 0.966 a bar down to the floor.
    const loud = run([frame(1), frame(1), frame(0), frame(0)]);
    expect(loud.peakMine).toBeCloseTo(0.966, 6);
  });

  it("freezes while paused", () => {
    const before = run([frame(0.1), frame(0.1), frame(0.1)]);
    expect(run([frame(0.1), frame(0.1), frame(0.1), frame(0.5, 0.5, true), frame(0.5, 0.5, true)])).toEqual(before);
  });

  it("draws the newest bars padded with zeros in front, scaled above the floor", () => {
    expect(meterBars([0.5, 1], 1, 4)).toEqual([0, 0, (0.5 - 0.06) / 0.94, 1]);
    expect(meterBars([0.03], 0.25, 1)).toEqual([0]);
  });
});

describe("labels", () => {
  it.each([
    [0, "0:00"],
    [59, "0:59"],
    [59.9, "0:59"],
    [61, "1:01"],
    [3599, "59:59"],
    [3600, "1:00:00"],
    [3725, "1:02:05"],
  ])("elapsed %s s reads %s", (seconds, label) => expect(elapsedLabel(seconds)).toBe(label));

  it.each([
    [7.5, "now", "just now"],
    [14, "just now", "just now"],
    [40, "40 s ago", "40 s ago"],
    [59.4, "59 s ago", "59 s ago"],
    [130, "2 min ago", "2 min ago"],
  ])("%s s ago reads %s on a caption and %s elsewhere", (seconds, caption, other) => {
    expect(captionAge(seconds)).toBe(caption);
    expect(agoLabel(seconds)).toBe(other);
  });
});

describe("people", () => {
  const person = (kind: LivePerson["kind"], speakerId: string | null, name: string | null = null): LivePerson => ({ kind, speakerId, name, lastSpoke: null });

  it.each([
    [person("you", "s1"), "#DCD3FF", "Y"],
    [person("others", "s2"), null, "?"],
    [person("named", "s3", " ana"), "#F2C46D", "A"],
    [person("named", "s2", "Omar"), "#C9E38A", "O"],
    [person("named", "x", "Bo"), "#7CC4FF", "B"],
    [person("seen", null, "Ab"), "#F2C46D", "A"],
    [person("named", "s4", null), "#7BE0B5", "?"],
  ])("%o has colour %s and letter %s", (p, color, letter) => {
    expect(personColor(p)).toBe(color);
    expect(avatarLetter(p)).toBe(letter);
  });

  it("counts the unnamed other side once", () => {
    expect(peopleCount([person("you", "s1"), person("others", "s2"), person("others", "s4"), person("named", "s3", "Ana")])).toBe(3);
    expect(peopleCount([person("you", "s1")])).toBe(1);
  });

  it("reads the core's snapshot defensively: names and caption text stay text", () => {
    const snap = readSnapshot({
      people: [{ speakerId: "s1", name: null, kind: "you", lastSpoke: 3 }, { kind: "wizard" }, "nobody", { speakerId: null, name: "<b>Ana</b>", kind: "seen", lastSpoke: null }],
      caption: { speakerId: "s3", name: "Ana", kind: "named", text: "<img src=x onerror=alert(1)>", end: 12.5 },
    });
    expect(snap.people.map((p) => p.kind)).toEqual(["you", "seen"]);
    expect(snap.people[1]!.name).toBe("<b>Ana</b>");
    expect(snap.caption).toEqual({ speakerId: "s3", name: "Ana", kind: "named", text: "<img src=x onerror=alert(1)>", end: 12.5 });
    expect(readSnapshot(null)).toEqual({ people: [], caption: null });
    expect(readSnapshot({ people: [], caption: { kind: "you" } }).caption).toBeNull();
  });
});

describe("the window", () => {
  it.each([
    [{ docked: false, notchWidth: 0 }, false, 400],
    [{ docked: false, notchWidth: 180 }, true, 400],
    [{ docked: true, notchWidth: 180 }, false, 390],
    [{ docked: true, notchWidth: 180 }, true, 440],
    [{ docked: true, notchWidth: 200 }, true, 450],
    [{ docked: true, notchWidth: 0 }, false, 156],
    [{ docked: true, notchWidth: 0 }, true, 400],
  ])("%o open=%s is %s wide", (layout, open, width) => {
    expect(windowWidth({ canDock: true, barHeight: 0, ...layout }, open)).toBe(width);
  });

  it("draws the neck only with a height, closed with an arc and open with a flared foot", () => {
    expect(notchNeckPath(200, 0, 0, false)).toBe("");
    expect(notchNeckPath(200, 36, 0.5, false)).toBe(
      "M8,-1 L192,-1 C192,10.8 175,7.2 175,18 L175,18 A75,18 0 0 1 25,18 C25,7.2 8,10.8 8,-1 Z",
    );
    expect(notchNeckPath(100, 72, 1, true)).toBe(
      "M16,-1 L84,-1 C84,21.6 85,14.4 85,36 C85,57.6 79,50.4 79,73 L21,73 C21,50.4 15,57.6 15,36 C15,14.4 16,21.6 16,-1 Z",
    );
  });

  it("springs a released pull back as distance × (1 − t)³", () => {
    expect([0, 0.5, 1, 2].map((t) => springBack(71, t))).toEqual([71, 71 / 8, 0, 0]);
  });
});
