// Home's weather card: shown at once from the last reply, asked for again only once it has expired.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke, invokePlugin } from "../bridge";
import { handOffSession, type HandOffSession } from "../account/session";
import {
  chanceLabel,
  displayTemperature,
  hourMark,
  laterHours,
  placeOf,
  skyOfCode,
  weatherHeadline,
  weatherPhase,
  type HomeWeather,
  type Sky,
} from "./weather";

const CACHE_KEY = "sorvane:dodo-home:weather:v1";
const REFRESH_MS = 1_800_000;
const ATTRIBUTION_URL = "https://weatherkit.apple.com/legal-attribution.html";

let memory: HomeWeather | undefined;

export function readWeatherCache(): HomeWeather | undefined {
  if (memory) return memory;
  try {
    const value = JSON.parse(window.localStorage.getItem(CACHE_KEY) ?? "");
    if (value && typeof value.location === "string" && typeof value.temperature === "number") memory = value as HomeWeather;
  } catch {
    /* no usable copy */
  }
  return memory;
}

function saveWeatherCache(w: HomeWeather) {
  memory = w;
  try {
    window.localStorage.setItem(CACHE_KEY, JSON.stringify(w));
  } catch {
    /* the memory copy still serves the page */
  }
}

export async function fetchWeather(session: HandOffSession | null): Promise<HomeWeather> {
  try {
    return (await invoke("get_home_weather")) as HomeWeather;
  } catch (error) {
    if (error !== "weather_session_expired") throw error;
    await handOffSession(session);
    return (await invoke("get_home_weather")) as HomeWeather;
  }
}

const SKY_GRADIENTS: Record<Sky | "sunrise" | "sunset", [string, string]> = {
  clear: ["#4f8fe0", "#8cc2f5"],
  partly: ["#5a88c4", "#9bb9dc"],
  cloudy: ["#6a7488", "#98a1b4"],
  fog: ["#7d8592", "#a9afb9"],
  rain: ["#3f5670", "#6f86a0"],
  storm: ["#2e3448", "#565e78"],
  snow: ["#8595ad", "#c2cbd9"],
  sunrise: ["#f0a37a", "#8d7fd1"],
  sunset: ["#6b4fa0", "#f08a6a"],
};

function WeatherIcon({ sky, day }: { sky: Sky; day: boolean }) {
  const cloud = <path d="M9 24h16a5 5 0 0 0 0-10 7 7 0 0 0-13-2 5 5 0 0 0-3 12z" fill={day ? "#fff" : "#DCE0EC"} />;
  return (
    <svg viewBox="0 0 34 34" width="34" height="34" aria-hidden>
      {sky === "clear" &&
        (day ? (
          <g fill="#FFD983" stroke="#FFD983" strokeWidth="2" strokeLinecap="round">
            <circle cx="17" cy="17" r="6" />
            {Array.from({ length: 8 }, (_, i) => {
              const a = (i * Math.PI) / 4;
              return <line key={i} x1={17 + Math.cos(a) * 9.5} y1={17 + Math.sin(a) * 9.5} x2={17 + Math.cos(a) * 13} y2={17 + Math.sin(a) * 13} />;
            })}
          </g>
        ) : (
          <path d="M21 6a11 11 0 1 0 7 17 9 9 0 0 1-7-17z" fill="#EDE8FF" />
        ))}
      {sky === "partly" && <circle cx="12" cy="12" r="6" fill={day ? "#FFD983" : "#EDE8FF"} />}
      {sky !== "clear" && cloud}
      {(sky === "rain" || sky === "storm") && sky === "rain" && [10, 16, 22].map((x) => <line key={x} x1={x} y1="27" x2={x - 2} y2="31" stroke="#A9DBFF" strokeWidth="2" strokeLinecap="round" />)}
      {sky === "storm" && <path d="M17 24l-3 5h4l-2 4 5-6h-4l2-3z" fill="#FFD983" />}
      {sky === "snow" && [10, 17, 24].map((x) => <circle key={x} cx={x} cy="29" r="1.6" fill="#fff" />)}
      {sky === "fog" && [27, 31].map((y) => <line key={y} x1="8" y1={y} x2="26" y2={y} stroke="#fff" strokeWidth="2" strokeLinecap="round" />)}
    </svg>
  );
}

export function WeatherWidget({ measurementSystem, now }: { measurementSystem: "metric" | "imperial"; now: Date }) {
  const [weather, setWeather] = useState<HomeWeather | undefined>(() => readWeatherCache());
  const [failed, setFailed] = useState(false);
  const running = useRef(false);
  const alive = useRef(true);

  const refresh = useCallback(async () => {
    if (running.current || document.visibilityState === "hidden") return;
    const cached = readWeatherCache();
    if (cached && cached.expiresAt > Date.now() && cached.hourly?.[0]?.code !== undefined) {
      setWeather(cached);
      setFailed(false);
      return;
    }
    running.current = true;
    try {
      const session = await invoke("native_auth_get_session").catch(() => null);
      const reply = await fetchWeather(session);
      if (!alive.current) return;
      saveWeatherCache(reply);
      setWeather(reply);
      setFailed(false);
    } catch {
      if (alive.current) setFailed(true);
    } finally {
      running.current = false;
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    void refresh();
    const timer = window.setInterval(() => void refresh(), REFRESH_MS);
    const wake = () => void refresh();
    window.addEventListener("focus", wake);
    document.addEventListener("visibilitychange", wake);
    return () => {
      alive.current = false;
      window.clearInterval(timer);
      window.removeEventListener("focus", wake);
      document.removeEventListener("visibilitychange", wake);
    };
  }, [refresh]);

  if (!weather) {
    return (
      <div className="weather weather--empty">
        {failed ? (
          <button type="button" className="link-button" onClick={() => { setFailed(false); void refresh(); }}>
            Weather unavailable · Retry
          </button>
        ) : (
          <span className="muted">Loading weather…</span>
        )}
      </div>
    );
  }
  const t = now.getTime();
  const sky = skyOfCode(weather.code);
  const phase = weatherPhase(weather, t);
  const headline = weatherHeadline(weather, t);
  const hours = laterHours(weather, t);
  const temp = (f: number) => displayTemperature(f, measurementSystem);
  const [from, to] = SKY_GRADIENTS[phase ?? sky];
  return (
    <button
      type="button"
      className="weather"
      style={{ background: `linear-gradient(160deg, ${weather.isDay || phase ? from : "#1d2340"}, ${weather.isDay || phase ? to : "#39406a"})` }}
      title="Data from Apple Weather · Approximate location from your network"
      onClick={() => void invokePlugin("plugin:opener|open_url", { url: ATTRIBUTION_URL }).catch(() => {})}
    >
      <div className="weather__top">
        <div>
          <div className="weather__place">{placeOf(weather.location)}</div>
          <div className="weather__temp">{temp(weather.temperature)}</div>
        </div>
        <WeatherIcon sky={sky} day={weather.isDay} />
      </div>
      <div className="weather__line">
        {headline ? <strong>{headline}</strong> : weather.condition}
        {hours.length > 0 && ` · H ${temp(weather.high)} L ${temp(weather.low)}`}
      </div>
      <div className="weather__hours">
        <span><small>Now</small>{temp(weather.temperature)}</span>
        {hours.length > 0
          ? hours.map((h) => (
              <span key={h.time}>
                <small>{hourMark(h.time)}</small>
                <em>{chanceLabel(h)}</em>
                {temp(h.temperature)}
              </span>
            ))
          : [["High", weather.high], ["Low", weather.low]].map(([l, v]) => <span key={l as string}><small>{l}</small>{temp(v as number)}</span>)}
      </div>
      <div className="weather__credit">Apple Weather</div>
    </button>
  );
}
