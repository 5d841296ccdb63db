import { describe, expect, it } from "vitest";
import { greeting, headerDate, peakOf } from "./format";
import { DEFAULT_HOME_WIDGETS, moveWidget, readWidgetChoice, type HomeWidgetId } from "./widgets";
import { displayTemperature, placeOf, skyOfCode, weatherHeadline, weatherPhase, type HomeWeather } from "./weather";

describe("the widget choice", () => {
  it.each<[string, string | null, HomeWidgetId[]]>([
    ["missing", null, DEFAULT_HOME_WIDGETS],
    ["not JSON", "{", DEFAULT_HOME_WIDGETS],
    ["not a list", '{"pace":1}', DEFAULT_HOME_WIDGETS],
    ["repeats, unknown ids and numbers", '["pace","nope",3,"pace"]', ["pace"]],
    ["empty stays empty", "[]", []],
  ])("%s", (_name, text, ids) => {
    expect(readWidgetChoice(text)).toEqual(ids);
  });

  it("dragging onto the neighbour swaps, and back again", () => {
    const list: HomeWidgetId[] = ["timeSaved", "weather", "hours"];
    const once = moveWidget(list, "timeSaved", "weather");
    expect(once).toEqual(["weather", "timeSaved", "hours"]);
    expect(moveWidget(once, "timeSaved", "weather")).toEqual(list);
    expect(moveWidget(list, "hours", "timeSaved")).toEqual(["hours", "timeSaved", "weather"]);
  });
});

describe("the header", () => {
  it.each([
    [11, 59, "Good morning, Ada"],
    [12, 0, "Good afternoon, Ada"],
    [16, 59, "Good afternoon, Ada"],
    [17, 0, "Good evening, Ada"],
  ])("%i:%i", (h, m, text) => {
    expect(greeting(new Date(2026, 11, 15, h, m), "Ada")).toBe(text);
  });
  it("names the day in capitals and greets without a name", () => {
    expect(headerDate(new Date(2026, 11, 14, 9))).toBe("MONDAY · DECEMBER 14");
    expect(greeting(new Date(2026, 11, 15, 9), null)).toBe("Good morning");
  });
});

describe("the busiest hours", () => {
  const at = (entries: Record<number, number>) => Array.from({ length: 24 }, (_, h) => entries[h] ?? 0);
  it.each([
    ["no hours", undefined, undefined],
    ["all zero", at({}), undefined],
    ["a late peak counts 22 to 4", at({ 23: 5, 3: 3, 9: 2 }), { hour: 23, period: "Late nights", share: 80 }],
    ["the first of equal hours", at({ 9: 4, 14: 4 }), { hour: 9, period: "Mornings", share: 50 }],
  ])("%s", (_name, hourly, peak) => {
    expect(peakOf(hourly)).toEqual(peak);
  });
});

describe("weather", () => {
  const now = new Date(2026, 5, 1, 20, 0).getTime();
  const hour = (n: number, code?: number, chance?: number) => ({ time: now + n * 3_600_000, temperature: 60, code, chance });
  const base: HomeWeather = {
    location: "Lisbon, Portugal",
    temperature: 50,
    high: 60,
    low: 40,
    condition: "Clear",
    code: 1000,
    isDay: true,
    sunset: now + 600_000,
    hourly: [hour(1, 1000), hour(2, 1000)],
    expiresAt: now + 60_000,
  };

  it.each([
    ["missing", undefined, "cloudy"],
    ["1000", 1000, "clear"],
    ["1030", 1030, "fog"],
    ["1063 (unlisted, wet)", 1063, "rain"],
    ["1273", 1273, "storm"],
    ["1050 (unlisted, dry)", 1050, "cloudy"],
  ])("code %s is %s", (_name, code, sky) => {
    expect(skyOfCode(code)).toBe(sky);
  });

  it.each([
    ["ten minutes before sunset", base, "sunset", "Sunset at 8:10 PM"],
    ["rain of 40% coming wins", { ...base, hourly: [hour(1, 1000), hour(2, 1063, 40)] }, "sunset", "Rain from 10 PM"],
    ["light rain chance does not", { ...base, hourly: [hour(1, 1063, 39)] }, "sunset", "Sunset at 8:10 PM"],
    ["rain until it clears", { ...base, code: 1063, hourly: [hour(1, 1063, 80), hour(2, 1063, 20)] }, undefined, "Rain until 10 PM"],
    ["snow with no end", { ...base, code: 1066, hourly: [hour(1, 1066)] }, undefined, undefined],
    ["fog has no phase", { ...base, code: 1030 }, undefined, undefined],
    ["away from sunrise and sunset", { ...base, sunset: now + 3_600_000 }, undefined, undefined],
  ] as const)("%s", (_name, w, phase, headline) => {
    expect(weatherPhase(w, now)).toBe(phase);
    expect(weatherHeadline(w as HomeWeather, now)).toBe(headline);
  });

  it("shows the place before the first comma and 50 °F as 10° in metric", () => {
    expect(placeOf(base.location)).toBe("Lisbon");
    expect(displayTemperature(50, "metric")).toBe("10°");
    expect(displayTemperature(50.4, "imperial")).toBe("50°");
  });
});
