// What the weather card shows, as plain functions: units, the colour scheme and icons of a WMO
// weather code, the detail items, which hours and days the strips hold, and the footer.
import type { DailyPoint, HourlyPoint, WeatherCard } from "./read";

export type TemperatureUnit = "C" | "F";
export type Scheme = "clear-day" | "partly-cloudy" | "cloudy" | "fog" | "rain" | "snow" | "storm" | "clear-night";

export const DARK_SCHEMES: ReadonlySet<Scheme> = new Set(["storm", "clear-night"]);

export const isImperial = (measurementSystem: unknown) => measurementSystem === "imperial";

/** A temperature in whole degrees with its unit; "—" when missing. */
export function temperature(celsius: number | null, unit: TemperatureUnit): string {
  if (celsius === null) return "—";
  return unit === "F" ? `${Math.round((celsius * 9) / 5 + 32)}°F` : `${Math.round(celsius)}°C`;
}

/** A wind speed in the measurement system's unit. */
export function windSpeed(kmh: number, imperial: boolean): string {
  return imperial ? `${Math.round(kmh / 1.609344)} mph` : `${Math.round(kmh)} km/h`;
}

const inRange = (code: number, from: number, to: number) => code >= from && code <= to;
const isFog = (c: number) => c === 45 || c === 48;
const isRain = (c: number) => inRange(c, 51, 67) || inRange(c, 80, 82);
const isSnow = (c: number) => inRange(c, 71, 77) || c === 85 || c === 86;

/** The card's colour scheme for the current code; clear night for codes 0 to 3 after dark. */
export function weatherScheme(code: number | null, isDay: boolean | null): Scheme {
  const night = isDay === false;
  if (code === null) return night ? "clear-night" : "clear-day";
  if (night && inRange(code, 0, 3)) return "clear-night";
  if (code === 0) return "clear-day";
  if (code === 1) return "partly-cloudy";
  if (inRange(code, 2, 3)) return "cloudy";
  if (isFog(code)) return "fog";
  if (isRain(code)) return "rain";
  if (isSnow(code)) return "snow";
  if (code >= 95) return "storm";
  return "clear-day";
}

/** The symbol name of a code's icon; night variants only where one exists. */
export function weatherIcon(code: number | null, isDay: boolean | null = true): string {
  const night = isDay === false;
  if (code === null) return "device_thermostat";
  if (code === 0) return night ? "clear_night" : "clear_day";
  if (code === 1) return night ? "partly_cloudy_night" : "partly_cloudy_day";
  if (inRange(code, 2, 3)) return "cloudy";
  if (isFog(code)) return "foggy";
  if (isRain(code)) return "rainy";
  if (isSnow(code)) return "weather_snowy";
  if (inRange(code, 95, 99)) return "thunderstorm";
  return "clear_day";
}

const ISO_DATE_TIME = /^\d{4}-\d{2}-\d{2}T/;

function parseTime(text: string): Date | null {
  const d = new Date(text);
  return Number.isNaN(d.getTime()) ? null : d;
}

/** The local time of day of an ISO time ("3 PM", "15"), or the part after "T" when it does not parse. */
export function hourText(time: string, locale?: string): string {
  const d = parseTime(time);
  if (!d) return time.includes("T") ? time.slice(time.indexOf("T") + 1) : time;
  return new Intl.DateTimeFormat(locale, { hour: "numeric", minute: "2-digit" }).format(d).replace(":00", "");
}

/** A local time of day with minutes ("9:15 AM"), or the part after "T" when it does not parse. */
export function clockText(time: string, locale?: string): string {
  const d = parseTime(time);
  if (!d) return time.includes("T") ? time.slice(time.indexOf("T") + 1) : time;
  return new Intl.DateTimeFormat(locale, { hour: "numeric", minute: "2-digit" }).format(d);
}

/** The hours the strip shows: those at or after "as_of" (or now), all when none qualify; the first 12. */
export function upcomingHours(hours: HourlyPoint[], asOf: string | null, now: Date = new Date()): HourlyPoint[] {
  const ref = asOf ? parseTime(asOf) : null;
  const qualifies = (h: HourlyPoint) => {
    if (asOf && ISO_DATE_TIME.test(asOf) && ISO_DATE_TIME.test(h.time)) return h.time >= asOf;
    const t = parseTime(h.time);
    if (asOf && ref && t) return t.getTime() >= ref.getTime();
    return t === null || t.getTime() >= now.getTime();
  };
  const upcoming = hours.filter(qualifies);
  return (upcoming.length > 0 ? upcoming : hours).slice(0, 12);
}

/** The day strip's label: "Today" for the first day, else the short weekday (read at noon without a time). */
export function dayLabel(date: string, index: number, locale?: string): string {
  if (index === 0) return "Today";
  const d = parseTime(date.includes("T") ? date : `${date}T12:00:00`);
  return d ? new Intl.DateTimeFormat(locale, { weekday: "short" }).format(d) : date;
}

/** The day strip: only with at least two days, the first six. */
export function stripDays(days: DailyPoint[]): DailyPoint[] {
  return days.length >= 2 ? days.slice(0, 6) : [];
}

export interface DetailItem {
  icon: string;
  value: string;
  label: string;
}

/** Rain, Humidity, Wind and UV index when known, and Precip only while fewer than four were added. */
export function detailItems(card: WeatherCard, imperial: boolean): DetailItem[] {
  const items: DetailItem[] = [];
  if (card.precip_probability_pct !== null) items.push({ icon: "rainy", value: `${Math.round(card.precip_probability_pct)}%`, label: "Rain" });
  if (card.current_relative_humidity_pct !== null)
    items.push({ icon: "humidity_percentage", value: `${Math.round(card.current_relative_humidity_pct)}%`, label: "Humidity" });
  if (card.wind_speed_kmh !== null) {
    const gust = card.wind_gusts_kmh !== null ? ` · gust ${windSpeed(card.wind_gusts_kmh, imperial).split(" ")[0]}` : "";
    items.push({ icon: "air", value: `${windSpeed(card.wind_speed_kmh, imperial)}${gust}`, label: "Wind" });
  }
  const uv = card.daily_forecast[0]?.uv_index_max ?? null;
  if (uv !== null) items.push({ icon: "clear_day", value: uv >= 10 ? uv.toFixed(0) : uv.toFixed(1), label: "UV index" });
  const mm = card.current_precipitation_mm;
  if (items.length < 4 && mm !== null && mm > 0) {
    items.push({ icon: "water_drop", value: imperial ? `${(mm / 25.4).toFixed(2)} in` : `${mm.toFixed(1)} mm`, label: "Precip" });
  }
  return items;
}

/** The headline's second line: "H {high}  ·  L {low}" and "Feels {apparent}", joined. */
export function rangeLine(card: WeatherCard, unit: TemperatureUnit): string {
  const parts: string[] = [];
  if (card.daily_high_c !== null && card.daily_low_c !== null) parts.push(`H ${temperature(card.daily_high_c, unit)}  ·  L ${temperature(card.daily_low_c, unit)}`);
  if (card.apparent_temp_c !== null) parts.push(`Feels ${temperature(card.apparent_temp_c, unit)}`);
  return parts.join("   ·   ");
}

/** The provider as the footer names it: "Open-Meteo", others with underscores as spaces. */
export function providerName(provider: string): string {
  return provider === "open_meteo" ? "Open-Meteo" : provider.replace(/_/g, " ");
}

/** The footer's "Updated" line: "as_of" as local month, day, hour and minute, else the time zone. */
export function updatedText(card: Pick<WeatherCard, "as_of" | "timezone">, locale?: string): string | null {
  if (card.as_of) {
    const d = parseTime(card.as_of);
    const when = d
      ? new Intl.DateTimeFormat(locale, { month: "short", day: "numeric", hour: "numeric", minute: "2-digit" }).format(d)
      : card.as_of.includes("T")
        ? card.as_of.slice(card.as_of.indexOf("T") + 1)
        : card.as_of;
    return `Updated ${when}`;
  }
  return card.timezone ? `Updated ${card.timezone.replace("_", " ")}` : null;
}
