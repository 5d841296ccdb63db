// Reading the visual cards of an Assistant answer, leniently: a card that lacks what it cannot be
// drawn without is skipped and the others stay; optional values of the wrong type become null, and
// missing ones take their defaults.

export interface FinancePoint {
  t: number;
  c: number;
}

export interface FinanceChartCard {
  type: "finance_chart";
  symbol: string;
  display_name: string | null;
  asset_class: string;
  provider: string;
  range_label: string;
  currency: string | null;
  last_price: number | null;
  pct_change: number | null;
  as_of_unix: number | null;
  logo_url: string | null;
  market_status: string | null;
  session_hint: string | null;
  series: FinancePoint[];
}

export interface HourlyPoint {
  time: string;
  temperature_c: number;
  weather_code: number | null;
  precipitation_probability_pct: number | null;
}

export interface DailyPoint {
  date: string;
  temperature_max_c: number | null;
  temperature_min_c: number | null;
  weather_code: number | null;
  precipitation_probability_max_pct: number | null;
  sunrise: string | null;
  sunset: string | null;
  uv_index_max: number | null;
}

export interface WeatherCard {
  type: "weather";
  location_label: string;
  latitude: number;
  longitude: number;
  timezone: string | null;
  provider: string;
  attribution_url: string;
  temperature_unit: string;
  wind_speed_unit: string;
  current_temp_c: number | null;
  apparent_temp_c: number | null;
  current_relative_humidity_pct: number | null;
  current_code: number | null;
  current_summary: string | null;
  current_precipitation_mm: number | null;
  current_precipitation_probability_pct: number | null;
  wind_speed_kmh: number | null;
  wind_gusts_kmh: number | null;
  current_is_day: boolean | null;
  precip_probability_pct: number | null;
  daily_high_c: number | null;
  daily_low_c: number | null;
  hourly_forecast: HourlyPoint[];
  daily_forecast: DailyPoint[];
  as_of: string | null;
}

export interface SpeedTestCard {
  type: "speed_test";
}

export interface NoticeCard {
  type: "notice";
  title: string;
  body: string;
  severity: string;
}

export type Card = FinanceChartCard | WeatherCard | SpeedTestCard | NoticeCard;

export interface CardDefaults {
  /** The weather provider's home page, credited when a weather card names no attribution address. */
  weatherProviderHome: string;
}

export const DEFAULT_CARD_DEFAULTS: CardDefaults = { weatherProviderHome: "https://open-meteo.com/" };

type Json = Record<string, unknown>;

const isObject = (v: unknown): v is Json => typeof v === "object" && v !== null && !Array.isArray(v);
const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const int = (v: unknown): number | null => (typeof v === "number" && Number.isInteger(v) ? v : null);
const text = (v: unknown): string | null => (typeof v === "string" ? v : null);
const bool = (v: unknown): boolean | null => (typeof v === "boolean" ? v : null);
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

function financePoints(v: unknown): FinancePoint[] {
  const out: FinancePoint[] = [];
  for (const p of list(v)) {
    if (!isObject(p)) continue;
    const t = num(p.t);
    const c = num(p.c);
    if (t !== null && c !== null) out.push({ t, c });
  }
  return out;
}

function hourlyPoints(card: Json): HourlyPoint[] {
  const out: HourlyPoint[] = [];
  for (const p of list(card.hourly_forecast)) {
    if (!isObject(p)) continue;
    const time = text(p.time);
    const temperature = num(p.temperature_c);
    if (time === null || temperature === null) continue;
    out.push({ time, temperature_c: temperature, weather_code: int(p.weather_code), precipitation_probability_pct: num(p.precipitation_probability_pct) });
  }
  if (out.length > 0) return out;
  // Older cards carried the hours as two parallel lists.
  const times = list(card.hourly_times);
  const temps = list(card.hourly_temps_c);
  for (let i = 0; i < Math.min(times.length, temps.length); i++) {
    const time = text(times[i]);
    const temperature = num(temps[i]);
    if (time !== null && temperature !== null) out.push({ time, temperature_c: temperature, weather_code: null, precipitation_probability_pct: null });
  }
  return out;
}

function dailyPoints(v: unknown): DailyPoint[] {
  const out: DailyPoint[] = [];
  for (const p of list(v)) {
    if (!isObject(p)) continue;
    const date = text(p.date);
    if (date === null) continue;
    out.push({
      date,
      temperature_max_c: num(p.temperature_max_c),
      temperature_min_c: num(p.temperature_min_c),
      weather_code: int(p.weather_code),
      precipitation_probability_max_pct: num(p.precipitation_probability_max_pct),
      sunrise: text(p.sunrise),
      sunset: text(p.sunset),
      uv_index_max: num(p.uv_index_max),
    });
  }
  return out;
}

function readCard(v: unknown, defaults: CardDefaults): Card | null {
  if (!isObject(v)) return null;
  switch (v.type) {
    case "finance_chart": {
      const symbol = text(v.symbol);
      if (symbol === null || !Array.isArray(v.series)) return null;
      return {
        type: "finance_chart",
        symbol,
        display_name: text(v.display_name),
        asset_class: text(v.asset_class) ?? "stock",
        provider: text(v.provider) ?? "",
        range_label: text(v.range_label) ?? "",
        currency: text(v.currency),
        last_price: num(v.last_price),
        pct_change: num(v.pct_change),
        as_of_unix: num(v.as_of_unix),
        logo_url: text(v.logo_url),
        market_status: text(v.market_status),
        session_hint: text(v.session_hint),
        series: financePoints(v.series),
      };
    }
    case "weather": {
      const label = text(v.location_label);
      const latitude = num(v.latitude);
      const longitude = num(v.longitude);
      if (label === null || latitude === null || longitude === null) return null;
      return {
        type: "weather",
        location_label: label,
        latitude,
        longitude,
        timezone: text(v.timezone),
        provider: text(v.provider) ?? "open_meteo",
        attribution_url: text(v.attribution_url) ?? defaults.weatherProviderHome,
        temperature_unit: text(v.temperature_unit) ?? "celsius",
        wind_speed_unit: text(v.wind_speed_unit) ?? "kmh",
        current_temp_c: num(v.current_temp_c),
        apparent_temp_c: num(v.apparent_temp_c),
        current_relative_humidity_pct: num(v.current_relative_humidity_pct),
        current_code: int(v.current_code),
        current_summary: text(v.current_summary),
        current_precipitation_mm: num(v.current_precipitation_mm),
        current_precipitation_probability_pct: num(v.current_precipitation_probability_pct),
        wind_speed_kmh: num(v.wind_speed_kmh),
        wind_gusts_kmh: num(v.wind_gusts_kmh),
        current_is_day: bool(v.current_is_day),
        precip_probability_pct: num(v.precip_probability_pct),
        daily_high_c: num(v.daily_high_c),
        daily_low_c: num(v.daily_low_c),
        hourly_forecast: hourlyPoints(v),
        daily_forecast: dailyPoints(v.daily_forecast),
        as_of: text(v.as_of),
      };
    }
    case "speed_test":
      return { type: "speed_test" };
    case "notice": {
      const title = text(v.title);
      const body = text(v.body);
      if (title === null || body === null) return null;
      return { type: "notice", title, body, severity: text(v.severity) ?? "info" };
    }
    default:
      return null;
  }
}

/** The cards of an answer payload's "cards" value: nothing when it is not a list, malformed cards skipped. */
export function readCards(value: unknown, defaults: CardDefaults = DEFAULT_CARD_DEFAULTS): Card[] {
  if (!Array.isArray(value)) return [];
  const out: Card[] = [];
  for (const v of value) {
    const card = readCard(v, defaults);
    if (card) out.push(card);
  }
  return out;
}
