// Home's widget of time saved over the month: a bead a day, sized by the words dictated, ringed
// on the days with a meeting.
import { useState } from "react";
import { formatNumber, hoursAndMinutes, shortDate } from "./format";
import { localDateKey, timeSavedMinutes } from "./metrics";
import type { HomeMeeting } from "./sources";
import { APRICOT, CORAL, LILAC, MINT, type HomeWidgetData } from "./widgetParts";

/** The local dates on which a meeting of the list was created. */
function meetingDays(meetings: readonly HomeMeeting[] | undefined): Set<string> {
  return new Set((meetings ?? []).map((m) => localDateKey(new Date(m.createdAtMs))));
}

export function TimeSaved({ metrics, ready, meetings }: HomeWidgetData) {
  const [hover, setHover] = useState<number | null>(null);
  const meetingOn = meetingDays(meetings);
  const { minutesSaved, previousMinutesSaved: prev, wpm, multiplier, days } = metrics;
  const change = minutesSaved !== undefined && prev ? Math.round(((minutesSaved - prev) / prev) * 100) : undefined;
  const top = Math.max(1, ...days.map((d) => d.words));
  const readout =
    hover === null
      ? null
      : (() => {
          const d = days[hover];
          let text = hover === days.length - 1 ? "Today" : shortDate(d.date);
          text += d.words > 0 ? ` · ${formatNumber(d.words)} words` : " · No dictation";
          if (d.words > 0 && d.durationMs > 0) text += ` · ${Math.round(timeSavedMinutes(d.words, d.durationMs))} min saved`;
          if (meetingOn.has(d.localDate)) text += " · Meeting";
          return text;
        })();
  return (
    <div className="time-saved">
      <div className="time-saved__top">
        <div>
          <div className="widget-title">Time saved this month</div>
          <div className="time-saved__figure" title="Last 30 days: typing at 40 WPM minus recorded speaking time">
            {hoursAndMinutes(minutesSaved)}
            {change !== undefined && (
              <span className="time-saved__change" style={{ color: change >= 0 ? MINT : CORAL }}>
                {change >= 0 ? "▲" : "▼"} {Math.abs(change)}%
              </span>
            )}
          </div>
        </div>
        {wpm > 0 && (
          <div className="time-saved__pace">
            {wpm} wpm · {multiplier.toFixed(1)}× typing
          </div>
        )}
      </div>
      <div className="beads" role="group" aria-label="Words per day for the last 30 days">
        {days.map((d, i) => {
          const size = ready && d.words > 0 ? 7 + 15 * Math.sqrt(d.words / top) : 3;
          const meeting = meetingOn.has(d.localDate);
          return (
            <span
              key={d.localDate}
              className="bead-slot"
              tabIndex={ready ? 0 : -1}
              aria-label={`${shortDate(d.date)}: ${formatNumber(d.words)} words${meeting ? ", meeting day" : ""}`}
              onMouseEnter={() => setHover(i)}
              onMouseLeave={() => setHover(null)}
              onFocus={() => setHover(i)}
              onBlur={() => setHover(null)}
            >
              <span
                className={`bead${meeting ? " bead--meeting" : ""}`}
                style={{ width: size, animationDelay: `${i * 16}ms`, ...(meeting ? { boxShadow: `0 0 0 1.5px ${APRICOT}` } : {}) }}
              />
            </span>
          );
        })}
      </div>
      <div className="beads-axis">
        {readout ?? (
          <>
            <span>{shortDate(days[0].date)}</span>
            <span className="beads-legend">
              <span className="widget-dot" style={{ background: LILAC }} /> Words dictated
              {days.some((d) => meetingOn.has(d.localDate)) && (
                <>
                  {" "}
                  <span className="widget-dot" style={{ boxShadow: `inset 0 0 0 1.5px ${APRICOT}` }} /> Meeting day
                </>
              )}
            </span>
            <span>Today</span>
          </>
        )}
      </div>
    </div>
  );
}
