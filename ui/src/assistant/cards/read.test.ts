import { describe, expect, it } from "vitest";
import { readCards } from "./read";

const weather = { type: "weather", location_label: "Lyon", latitude: 45.76, longitude: 4.84 };
const finance = { type: "finance_chart", symbol: "AAPL", series: [] };
const notice = { type: "notice", title: "Heads up", body: "Two\nlines" };

describe("reading the cards of an answer", () => {
  it.each<[string, unknown, string[]]>([
    ["a weather card beside a card of an unknown type", [{ type: "radar" }, weather], ["weather"]],
    ["every known type", [finance, weather, { type: "speed_test", extra: 1 }, notice], ["finance_chart", "weather", "speed_test", "notice"]],
    ["a finance chart without its symbol", [{ ...finance, symbol: 5 }, notice], ["notice"]],
    ["a finance chart without a series list", [{ ...finance, series: null }], []],
    ["a weather card without its place", [{ ...weather, latitude: "45" }, { ...weather, location_label: undefined }], []],
    ["a notice without its body", [{ type: "notice", title: "t" }], []],
    ["a type spelt in capitals", [{ ...notice, type: "Notice" }], []],
    ["elements that are not objects", [null, "notice", ["notice", "t", "b"], 3, notice], ["notice"]],
    ["a value that is not a list", { cards: [notice] }, []],
    ["nothing", undefined, []],
  ])("%s", (_name, value, types) => {
    expect(readCards(value).map((c) => c.type)).toEqual(types);
  });

  it("fills defaults and turns values of the wrong type into null", () => {
    const [f, w, n] = readCards([
      { ...finance, display_name: 7, last_price: "12", pct_change: -1.234, series: [{ t: 1, c: 2 }, { t: "2", c: 3 }, { t: 3 }, [4, 5], { t: 5, c: 6, x: 1 }] },
      { ...weather, current_is_day: 1, current_code: 2.5, hourly_forecast: "no" },
      { ...notice, severity: null },
    ]);
    expect(f).toMatchObject({ display_name: null, asset_class: "stock", provider: "", range_label: "", last_price: null, pct_change: -1.234, series: [{ t: 1, c: 2 }, { t: 5, c: 6 }] });
    expect(w).toMatchObject({ provider: "open_meteo", attribution_url: "https://open-meteo.com/", temperature_unit: "celsius", wind_speed_unit: "kmh", current_is_day: null, current_code: null, hourly_forecast: [], daily_forecast: [] });
    expect(n).toMatchObject({ severity: "info" });
  });

  it("builds hours from the older parallel lists only when no hourly item is usable", () => {
    const [older] = readCards([{ ...weather, hourly_forecast: [{ time: 9 }], hourly_times: ["T1", "T2", "T3"], hourly_temps_c: [1, 2] }]);
    expect(older.type === "weather" && older.hourly_forecast.map((h) => [h.time, h.temperature_c])).toEqual([["T1", 1], ["T2", 2]]);
    const [newer] = readCards([{ ...weather, hourly_forecast: [{ time: "T0", temperature_c: 0, weather_code: 3 }], hourly_times: ["T1"], hourly_temps_c: [1] }]);
    expect(newer.type === "weather" && newer.hourly_forecast).toEqual([{ time: "T0", temperature_c: 0, weather_code: 3, precipitation_probability_pct: null }]);
    const [days] = readCards([{ ...weather, daily_forecast: [{ date: "2026-03-14", uv_index_max: 6, sunrise: null }, { temperature_max_c: 3 }] }]);
    expect(days.type === "weather" && days.daily_forecast).toEqual([
      { date: "2026-03-14", temperature_max_c: null, temperature_min_c: null, weather_code: null, precipitation_probability_max_pct: null, sunrise: null, sunset: null, uv_index_max: 6 },
    ]);
  });
});
