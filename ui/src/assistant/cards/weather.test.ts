import { describe, expect, it } from "vitest";
import { readCards, type WeatherCard } from "./read";
import { dayLabel, detailItems, hourText, rangeLine, stripDays, temperature, updatedText, upcomingHours, weatherIcon, weatherScheme } from "./weather";

const card = (extra: Record<string, unknown> = {}) =>
  readCards([{ type: "weather", location_label: "Lyon", latitude: 45.7, longitude: 4.8, ...extra }])[0] as WeatherCard;
const hours = (...times: string[]) => times.map((time, i) => ({ time, temperature_c: i, weather_code: null, precipitation_probability_pct: null }));

describe("the weather card's helpers", () => {
  it.each<[number | null, boolean | null, string, string]>([
    [0, true, "clear-day", "clear_day"],
    [0, false, "clear-night", "clear_night"],
    [1, false, "clear-night", "partly_cloudy_night"],
    [2, false, "clear-night", "cloudy"],
    [3, null, "cloudy", "cloudy"],
    [45, false, "fog", "foggy"],
    [61, true, "rain", "rainy"],
    [81, true, "rain", "rainy"],
    [75, true, "snow", "weather_snowy"],
    [86, true, "snow", "weather_snowy"],
    [95, false, "storm", "thunderstorm"],
    [100, true, "storm", "clear_day"],
    [20, true, "clear-day", "clear_day"],
    [null, true, "clear-day", "device_thermostat"],
  ])("code %s by %s: the %s scheme with the %s icon", (code, isDay, scheme, icon) => {
    expect(weatherScheme(code, isDay)).toBe(scheme);
    expect(weatherIcon(code, isDay)).toBe(icon);
  });

  it("converts for imperial: °F, wind in mph, precipitation in inches; the °C switch leaves the wind alone", () => {
    const c = card({ current_temp_c: 20, wind_speed_kmh: 16.09344, wind_gusts_kmh: 32.18688, current_precipitation_mm: 2.54, daily_high_c: 25, daily_low_c: 10.4, apparent_temp_c: -0.6 });
    expect(temperature(20, "F")).toBe("68°F");
    expect(detailItems(c, true).map((d) => d.value)).toEqual(["10 mph · gust 20", "0.10 in"]);
    expect(detailItems(c, false).map((d) => d.value)).toEqual(["16 km/h · gust 32", "2.5 mm"]);
    expect(rangeLine(c, "C")).toBe("H 25°C  ·  L 10°C   ·   Feels -1°C");
    expect(temperature(null, "C")).toBe("—");
  });

  it("lists Rain, Humidity, Wind and UV, and Precip only while fewer than four are shown", () => {
    const full = card({ precip_probability_pct: 40.4, current_relative_humidity_pct: 81.6, wind_speed_kmh: 10, current_precipitation_mm: 1, daily_forecast: [{ date: "2026-03-14", uv_index_max: 10.4 }] });
    expect(detailItems(full, false).map((d) => `${d.label} ${d.value}`)).toEqual(["Rain 40%", "Humidity 82%", "Wind 10 km/h", "UV index 10"]);
    const low = card({ daily_forecast: [{ date: "2026-03-14", uv_index_max: 2.25 }], current_precipitation_mm: 0 });
    expect(detailItems(low, false).map((d) => `${d.label} ${d.value}`)).toEqual(["UV index 2.3"]);
  });

  it("shows the hours from as_of on, compared as text when both are ISO date-times, else as times", () => {
    const day = hours("2026-03-14T08:00", "2026-03-14T09:00", "2026-03-14T10:00");
    expect(upcomingHours(day, "2026-03-14T09:00").map((h) => h.time)).toEqual(["2026-03-14T09:00", "2026-03-14T10:00"]);
    expect(upcomingHours(day, "2026-03-15T00:00").length).toBe(3);
    expect(upcomingHours(hours(...Array.from({ length: 30 }, (_, i) => `h${i}`)), null).length).toBe(12);
    const now = new Date("2026-03-14T09:30:00");
    expect(upcomingHours(day, null, now).map((h) => h.time)).toEqual(["2026-03-14T10:00"]);
    expect(upcomingHours(hours("soon", "2026-03-14T08:00"), "later", now).map((h) => h.time)).toEqual(["soon"]);
  });

  it("names days and hours in the user's locale, and shows what does not parse as it came", () => {
    expect(hourText("2026-03-14T15:00", "en-US")).toBe("3 PM");
    expect(hourText("2026-03-14T15:30", "en-US")).toBe("3:30 PM");
    expect(hourText("bad T25:99", "en-US")).toBe("25:99");
    expect(["2026-03-14", "2026-03-15", "2026-03-16"].map((d, i) => dayLabel(d, i, "en-US"))).toEqual(["Today", "Sun", "Mon"]);
    expect(stripDays([{ date: "2026-03-14" }] as never)).toEqual([]);
    expect(stripDays(Array.from({ length: 7 }, (_, i) => ({ date: `d${i}` })) as never).length).toBe(6);
  });

  it("says when it was updated, or the place's time zone", () => {
    expect(updatedText({ as_of: "2026-03-14T09:15", timezone: "Europe/Paris" }, "en-US")).toBe("Updated Mar 14, 9:15 AM");
    expect(updatedText({ as_of: null, timezone: "America/New_York" })).toBe("Updated America/New York");
    expect(updatedText({ as_of: null, timezone: null })).toBeNull();
  });
});
