import { useState, type MouseEvent } from "react";
import { safeLinkUrl } from "../answerText";
import type { WeatherCard as Card } from "./read";
import { SymbolIcon } from "./SymbolIcon";
import {
  clockText,
  DARK_SCHEMES,
  dayLabel,
  detailItems,
  hourText,
  isImperial,
  providerName,
  rangeLine,
  stripDays,
  temperature,
  upcomingHours,
  updatedText,
  weatherIcon,
  weatherScheme,
  type TemperatureUnit,
} from "./weather";

export interface WeatherCardProps {
  card: Card;
  measurementSystem: unknown;
  openUrl(url: string): void;
}

/** A weather report: the place, now, the detail items, the next hours and days, and its source. */
export function WeatherCard({ card, measurementSystem, openUrl }: WeatherCardProps) {
  const imperial = isImperial(measurementSystem);
  const [chosen, setChosen] = useState<TemperatureUnit | null>(null);
  const unit: TemperatureUnit = chosen ?? (imperial ? "F" : "C");
  const scheme = weatherScheme(card.current_code, card.current_is_day);
  const summary = card.current_summary?.trim() || "Forecast";
  const line = rangeLine(card, unit);
  const details = detailItems(card, imperial);
  const hours = upcomingHours(card.hourly_forecast, card.as_of);
  const days = stripDays(card.daily_forecast);
  const updated = updatedText(card);
  const attribution = safeLinkUrl(card.attribution_url);
  const open = (e: MouseEvent) => {
    e.preventDefault();
    if (attribution) openUrl(attribution);
  };
  return (
    <article className={`assistant-card weather-card weather-card--${scheme}${DARK_SCHEMES.has(scheme) ? " weather-card--dark" : ""}`} data-card="weather" data-scheme={scheme}>
      <header className="weather-card__head">
        <div>
          <div className="weather-card__place">{card.location_label}</div>
          <div className="weather-card__summary">
            {summary}
            {card.as_of && ` · Now ${clockText(card.as_of)}`}
          </div>
        </div>
        <div className="weather-card__units" role="group" aria-label="Temperature unit">
          {(["F", "C"] as const).map((u) => (
            <button key={u} type="button" aria-pressed={unit === u} className={unit === u ? "is-on" : ""} onClick={() => setChosen(u)}>
              °{u}
            </button>
          ))}
        </div>
      </header>
      <div className="weather-card__now">
        <SymbolIcon name={weatherIcon(card.current_code, card.current_is_day)} size={56} className="weather-card__big-icon" />
        <div>
          <div className="weather-card__temp" data-current-temp>
            {temperature(card.current_temp_c, unit)}
          </div>
          {line && (
            <div className="weather-card__range" data-range-line>
              {line}
            </div>
          )}
        </div>
      </div>
      {details.length > 0 && (
        <ul className="weather-card__details">
          {details.map((d) => (
            <li key={d.label}>
              <SymbolIcon name={d.icon} size={15} />
              <span className="weather-card__detail-value">{d.value}</span>
              <span className="weather-card__detail-label">{d.label}</span>
            </li>
          ))}
        </ul>
      )}
      {hours.length > 0 && (
        <ol className="weather-card__hours" aria-label="Hourly forecast">
          {hours.map((h, i) => (
            <li key={i}>
              <span className="weather-card__strip-when">{hourText(h.time)}</span>
              <SymbolIcon name={weatherIcon(h.weather_code)} size={20} />
              <span className="weather-card__strip-temp">{temperature(h.temperature_c, unit)}</span>
            </li>
          ))}
        </ol>
      )}
      {days.length > 0 && (
        <ol className="weather-card__days" aria-label="Daily forecast">
          {days.map((d, i) => (
            <li key={i}>
              <span className="weather-card__strip-when">{dayLabel(d.date, i)}</span>
              <SymbolIcon name={weatherIcon(d.weather_code)} size={20} />
              <span className="weather-card__strip-temp">{temperature(d.temperature_max_c, unit)}</span>
              <span className="weather-card__strip-low">{temperature(d.temperature_min_c, unit)}</span>
            </li>
          ))}
        </ol>
      )}
      <footer className="weather-card__foot">
        {updated && <span>{updated}</span>}
        {attribution ? (
          <a href={attribution} target="_blank" rel="noopener noreferrer" onClick={open}>
            Weather by {providerName(card.provider)}
          </a>
        ) : (
          <span>Weather by {providerName(card.provider)}</span>
        )}
      </footer>
    </article>
  );
}
