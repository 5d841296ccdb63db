// Home's widgets of the user's rhythm: the hours of the day, today against the average, the year
// and the speaking pace (time saved over the month is in TimeSavedWidget).
import { formatNumber, hourLabel, peakOf, shortDate } from "./format";
import { localDateKey, timeSavedMinutes } from "./metrics";
import { APRICOT, Head, LILAC, MINT, type HomeWidgetData } from "./widgetParts";

export function Hours({ metrics }: HomeWidgetData) {
  const hourly = metrics.hourly;
  const peak = peakOf(hourly);
  const largest = Math.max(1, ...(hourly ?? [0]));
  return (
    <>
      <Head title="When you speak" />
      <div className="hours">
        <svg viewBox="-50 -50 100 100" className="dial" role="img" aria-label={peak ? `Busiest hour ${hourLabel(peak.hour)}` : "Not enough data yet"}>
          {Array.from({ length: 24 }, (_, h) => {
            const len = hourly ? 3 + (34 * hourly[h]) / largest : 3;
            const a = (h / 24) * 2 * Math.PI;
            const [sx, sy] = [Math.sin(a) * 20, -Math.cos(a) * 20];
            const [ex, ey] = [Math.sin(a) * (20 + len * 0.75), -Math.cos(a) * (20 + len * 0.75)];
            const color = peak?.hour === h ? APRICOT : hourly && hourly[h] > 0 ? LILAC : "rgba(255,255,255,0.18)";
            return <line key={h} x1={sx} y1={sy} x2={ex} y2={ey} stroke={color} strokeWidth={2.4} strokeLinecap="round" />;
          })}
          <text x="0" y="3" textAnchor="middle" className="dial-hub">24h</text>
        </svg>
        <div className="hours__text">
          {peak ? (
            <>
              <div className="muted small">Peak</div>
              <div className="hours__peak" style={{ color: APRICOT }}>{hourLabel(peak.hour)}</div>
              <div className="small">
                {peak.period} carry {peak.share}% of your words
              </div>
            </>
          ) : (
            <div className="small muted">{hourly ? "Dictate a little to find your rhythm." : "Your busiest hours show up here."}</div>
          )}
        </div>
      </div>
    </>
  );
}

function Ring({ r, fraction, color }: { r: number; fraction: number; color: string }) {
  const f = fraction <= 0 ? 0 : Math.max(0.02, Math.min(1, fraction));
  const c = 2 * Math.PI * r;
  return (
    <>
      <circle cx="50" cy="50" r={r} fill="none" stroke="rgba(255,255,255,0.07)" strokeWidth="8" />
      {f > 0 && (
        <circle cx="50" cy="50" r={r} fill="none" stroke={color} strokeWidth="8" strokeLinecap="round"
          strokeDasharray={`${f * c} ${c}`} transform="rotate(-90 50 50)" />
      )}
    </>
  );
}

function Flame() {
  return (
    <svg viewBox="0 0 12 14" width="10" height="12" aria-hidden>
      <path d="M6 0c.6 2.6 4.6 4.4 4.6 8.3A4.6 4.6 0 0 1 1.4 8.3c0-1.8.9-3 2-3.9-.1 1.5.5 2.5 1.4 2.9C4.4 4.8 5 2.3 6 0z" fill={APRICOT} />
    </svg>
  );
}

export function Today({ metrics, ready, meetings, now }: HomeWidgetData) {
  const today = metrics.days[metrics.days.length - 1];
  const earlier = metrics.days.slice(0, -1).filter((d) => d.words > 0);
  const avgWords = earlier.length ? Math.round(earlier.reduce((a, d) => a + d.words, 0) / earlier.length) : undefined;
  const avgSaved = earlier.length
    ? Math.max(1, Math.round(earlier.reduce((a, d) => a + timeSavedMinutes(d.words, d.durationMs), 0) / earlier.length))
    : undefined;
  const saved = Math.round(timeSavedMinutes(today.words, today.durationMs));
  const ratio = (v: number, avg?: number) => (avg ? v / avg : Math.sign(v));
  const streak = metrics.streaks;
  const todayKey = localDateKey(now);
  const hasMeetings = (meetings?.length ?? 0) > 0;
  const meetingMinutes = Math.round(
    (meetings ?? []).filter((m) => localDateKey(new Date(m.createdAtMs)) === todayKey).reduce((a, m) => a + (m.durationSeconds ?? 0), 0) / 60,
  );
  return (
    <>
      <Head title="Today" note={ready && streak.current > 0 ? <span className="streak" title={`Best: ${streak.longest} days`}><Flame /> {streak.current}-day streak</span> : undefined} />
      <div className="today">
        <svg viewBox="0 0 100 100" className="rings" aria-hidden>
          <Ring r={44} fraction={ready ? ratio(today.words, avgWords) : 0} color={LILAC} />
          <Ring r={32} fraction={ready ? ratio(saved, avgSaved) : 0} color={MINT} />
          {hasMeetings && <Ring r={20} fraction={meetingMinutes / 60} color={APRICOT} />}
        </svg>
        <dl className="today__figures">
          <div>
            <dt>words</dt>
            <dd style={{ color: LILAC }}>
              {ready ? formatNumber(today.words) : "—"}
              {avgWords !== undefined && <span className="muted"> / {formatNumber(avgWords)}</span>}
            </dd>
          </div>
          <div>
            <dt>saved</dt>
            <dd style={{ color: MINT }}>
              {ready ? saved : "—"}
              {avgSaved !== undefined && <span className="muted"> / {avgSaved}</span>} min
            </dd>
          </div>
          {hasMeetings && (
            <div>
              <dt>in meetings</dt>
              <dd style={{ color: APRICOT }}>{meetingMinutes} min</dd>
            </div>
          )}
        </dl>
      </div>
    </>
  );
}

export function Year({ history, now, ready, metrics }: HomeWidgetData) {
  const words = new Map(history.map((d) => [d.localDate, d.words]));
  const count = 365 + now.getDay();
  const cells = Array.from({ length: count }, (_, i) => {
    const date = new Date(now.getFullYear(), now.getMonth(), now.getDate() - (count - 1 - i));
    return { date, words: words.get(localDateKey(date)) ?? 0 };
  });
  const top = Math.max(1, ...cells.map((c) => c.words));
  const active = cells.filter((c) => c.words > 0).length;
  const level = (w: number) => (!ready || w <= 0 ? 0 : Math.min(4, 1 + Math.floor(Math.sqrt(w / top) * 4)));
  const alpha = [0, 0.3, 0.55, 0.8, 1];
  return (
    <>
      <Head title="Your year" note={ready ? `${active} active days · best streak ${metrics.streaks.longest}` : "—"} />
      <div className="year" role="img" aria-label={`${active} days with dictation in the last year`}>
        {cells.map((c) => {
          const l = level(c.words);
          return (
            <span key={c.date.getTime()} title={`${shortDate(c.date)}: ${formatNumber(c.words)} words`}
              style={{ background: l === 0 ? "rgba(255,255,255,0.06)" : `rgba(181,156,255,${alpha[l]})` }} />
          );
        })}
      </div>
      <div className="beads-axis"><span>{shortDate(cells[0].date)}</span><span>Today</span></div>
    </>
  );
}

export function Pace({ metrics }: HomeWidgetData) {
  const lit = Math.round(Math.min(1, metrics.wpm / 180) * 28);
  return (
    <>
      <Head title="Speaking pace" />
      <div className="pace">
        <svg viewBox="-50 -50 100 100" className="gauge" aria-hidden>
          {Array.from({ length: 28 }, (_, i) => {
            const a = ((-135 + (270 * i) / 27) * Math.PI) / 180;
            return <line key={i} x1={Math.sin(a) * 36} y1={-Math.cos(a) * 36} x2={Math.sin(a) * 46} y2={-Math.cos(a) * 46}
              stroke={i < lit ? MINT : "rgba(255,255,255,0.14)"} strokeWidth="2.6" strokeLinecap="round" />;
          })}
          <text y="2" textAnchor="middle" className="gauge-figure">{metrics.wpm > 0 ? metrics.wpm : "—"}</text>
          <text y="16" textAnchor="middle" className="gauge-unit">wpm</text>
        </svg>
        <div className="small center">
          {metrics.wpm > 0 ? <><span style={{ color: MINT }}>{metrics.multiplier.toFixed(1)}×</span> faster than typing</> : "No recorded speaking time yet"}
        </div>
      </div>
    </>
  );
}
