// Reading a weather reply: the sky of a condition code, the card's phase and headline, and the
// temperature in the user's units.

export interface HourlyWeather {
  time: number;
  temperature: number;
  chance?: number;
  isDay?: boolean;
  code?: number;
}

export interface HomeWeather {
  location: string;
  temperature: number;
  high: number;
  low: number;
  condition: string;
  code?: number;
  isDay: boolean;
  sunrise?: number;
  sunset?: number;
  hourly: HourlyWeather[];
  expiresAt: number;
}

export type Sky = "clear" | "partly" | "cloudy" | "fog" | "rain" | "storm" | "snow";
export type Phase = "sunrise" | "sunset" | undefined;

const SKIES: Array<[Exclude<Sky, "rain">, number[]]> = [
  ["clear", [1000]],
  ["partly", [1003]],
  ["cloudy", [1006, 1009]],
  ["fog", [1030, 1135, 1147]],
  ["storm", [1087, 1273, 1276, 1279, 1282]],
  ["snow", [1066, 1069, 1114, 1117, 1204, 1207, 1210, 1213, 1216, 1219, 1222, 1225, 1237, 1249, 1252, 1255, 1258, 1261, 1264]],
];
const SKY_OF = new Map<number, Sky>(SKIES.flatMap(([sky, codes]) => codes.map((c) => [c, sky] as [number, Sky])));
const WET_NAMES: Partial<Record<Sky, string>> = { rain: "Rain", storm: "Storms", snow: "Snow" };
const PHASE_MS = 2_700_000;

export function skyOfCode(code: number | undefined): Sky {
  if (code === undefined) return "cloudy";
  return SKY_OF.get(code) ?? (code >= 1063 ? "rain" : "cloudy");
}

export const isWet = (sky: Sky) => sky in WET_NAMES;

export function weatherPhase(w: Pick<HomeWeather, "code" | "sunrise" | "sunset">, now: number): Phase {
  const sky = skyOfCode(w.code);
  if (isWet(sky) || sky === "fog") return undefined;
  if (w.sunrise !== undefined && Math.abs(now - w.sunrise) <= PHASE_MS) return "sunrise";
  if (w.sunset !== undefined && Math.abs(now - w.sunset) <= PHASE_MS) return "sunset";
  return undefined;
}

// Made once: a formatter is costly to make, and the widget formats a dozen times per render.
const CLOCK_TIME = new Intl.DateTimeFormat("en-US", { hour: "numeric", minute: "2-digit" });
const HOUR = new Intl.DateTimeFormat("en-US", { hour: "numeric" });

export function clockTime(ms: number): string {
  return CLOCK_TIME.format(ms).replace(":00", "");
}

/** An hour of the strip: "3p", "11a". */
export function hourMark(ms: number): string {
  return HOUR.format(ms).replace(" AM", "a").replace(" PM", "p");
}

export function weatherHeadline(w: HomeWeather, now: number): string | undefined {
  const later = w.hourly.filter((h) => h.time > now && h.code !== undefined);
  const sky = skyOfCode(w.code);
  if (isWet(sky)) {
    const end = later.find((h) => !isWet(skyOfCode(h.code)) || (h.chance ?? 100) < 30);
    if (end) return `${WET_NAMES[sky]} until ${clockTime(end.time)}`;
  } else {
    const start = later.find((h) => isWet(skyOfCode(h.code)) && (h.chance ?? 100) >= 40);
    if (start) return `${WET_NAMES[skyOfCode(start.code)]} from ${clockTime(start.time)}`;
  }
  const phase = weatherPhase(w, now);
  if (phase === "sunrise" && w.sunrise !== undefined) return `Sunrise at ${clockTime(w.sunrise)}`;
  if (phase === "sunset" && w.sunset !== undefined) return `Sunset at ${clockTime(w.sunset)}`;
  return undefined;
}

export function displayTemperature(fahrenheit: number, system: "metric" | "imperial"): string {
  return `${system === "metric" ? Math.round(((fahrenheit - 32) * 5) / 9) : Math.round(fahrenheit)}°`;
}

export const placeOf = (location: string) => location.split(",")[0].trim();

/** The 2nd, 4th, 6th and 8th hours after now. */
export function laterHours(w: HomeWeather, now: number): HourlyWeather[] {
  return w.hourly.filter((h) => h.time > now).filter((_, i) => i % 2 === 1).slice(0, 4);
}

export function chanceLabel(h: HourlyWeather): string {
  return isWet(skyOfCode(h.code)) && (h.chance ?? 0) >= 20 ? `${Math.round(h.chance ?? 0)}%` : "";
}
