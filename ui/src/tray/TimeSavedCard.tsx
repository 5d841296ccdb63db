// The popover's card of the time saved in the last 30 days, drawn from Home's cached figures.
import { computeHomeMetrics, type HomeMetrics } from "../home/metrics";
import { hoursAndMinutes, shortDate } from "../home/format";
import { readCurrentCache } from "../home/useDodoMetrics";

export function readStats(): HomeMetrics | undefined {
  const cache = readCurrentCache();
  return cache ? computeHomeMetrics(cache.days, new Date()) : undefined;
}

export function TimeSavedCard({ stats }: { stats: HomeMetrics }) {
  const { minutesSaved, previousMinutesSaved: prev, wpm, multiplier } = stats;
  const change = minutesSaved !== undefined && prev ? Math.round(((minutesSaved - prev) / prev) * 100) : undefined;
  const last14 = stats.days.slice(-14);
  const top = Math.max(1, ...last14.map((d) => d.words));
  const [h, m] = hoursAndMinutes(minutesSaved).split(" ");
  return (
    <section className="tray-card" aria-label="Time saved in the last 30 days">
      <div className="tray-card__head">
        <span>Time saved · 30 days</span>
        {change !== undefined && <span className={change >= 0 ? "up" : "down"}>{change >= 0 ? "▲" : "▼"} {Math.abs(change)}%</span>}
      </div>
      <div className="tray-card__figure">
        {minutesSaved === undefined ? "—" : (<>{h.slice(0, -1)}<small>h</small> {m.slice(0, -1)}<small>m</small></>)}
      </div>
      {wpm > 0 && <div className="tray-card__pace">{wpm} wpm · {multiplier.toFixed(1)}× typing</div>}
      <div className="tray-card__beads">
        {last14.map((d) => {
          const size = d.words > 0 ? 5 + 9 * Math.sqrt(d.words / top) : 3;
          return <span key={d.localDate} className="tray-bead" style={{ width: size, height: size }} />;
        })}
      </div>
      <div className="tray-card__axis"><span>{shortDate(last14[0].date)}</span><span>Today</span></div>
    </section>
  );
}
