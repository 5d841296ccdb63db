// The widgets of Home. Each is a view of the one `HomeWidgetData` record; figures show "—" until
// the metrics cache exists, and every widget has one sentence for when it has nothing to show.
import { memo, useEffect, useState, type ComponentType, type ReactNode } from "react";
import { cachedAppIcon, loadAppIcon } from "./appIcons";
import type { RecentItem } from "../history/recent";
import { copyRecent } from "../history/recent";
import { formatNumber, hourLabel, hoursAndMinutes, peakOf, relativeDayTime, shortDate } from "./format";
import { localDateKey, timeSavedMinutes, type HomeMetrics, type UsageAnalyticsDay } from "./metrics";
import { WeatherWidget } from "./WeatherWidget";
import type { LocalNote } from "../notes/notes";
import type { DictionaryEntry } from "../dictionary/entries";
import type { HomeMeeting } from "./sources";

export interface HomeWidgetData {
  metrics: HomeMetrics;
  ready: boolean;
  now: Date;
  history: UsageAnalyticsDay[];
  recent?: RecentItem[];
  /** The meetings, none while not loaded, and the newest ready one in full. */
  meetings?: HomeMeeting[];
  latestMeeting?: HomeMeeting;
  /** The user's notes as the main window holds them, newest first. */
  notes: readonly LocalNote[];
  /** The personal dictionary as the main window holds it. */
  dictionary: readonly DictionaryEntry[];
  measurementSystem: "metric" | "imperial";
  /** Switches the main window to the Notes page with this note active. */
  onOpenNote: (note: LocalNote) => void;
  /** Switches the main window to the Meetings page with this meeting open. */
  onOpenMeeting: (meeting: HomeMeeting) => void;
}

export type WidgetSize = "small" | "wide" | "tall";
export type HomeWidgetId =
  | "timeSaved" | "weather" | "hours" | "categories" | "topApps" | "today" | "spotlight"
  | "devices" | "year" | "recent" | "pace" | "latestNote" | "wordsLearned" | "translations";

const LILAC = "#B59CFF";
const MINT = "#7BE0B5";
const APRICOT = "#FFB27A";
const CORAL = "#FF8A8A";
const SKY = "#7CC4FF";

function Head({ title, note, dot }: { title: string; note?: ReactNode; dot?: string }) {
  return (
    <div className="widget-head">
      <span className="widget-title">
        {dot && <span className="widget-dot" style={{ background: dot }} />}
        {title}
      </span>
      {note !== undefined && <span className="widget-note">{note}</span>}
    </div>
  );
}

function Empty({ children }: { children: ReactNode }) {
  return <p className="widget-empty">{children}</p>;
}

/** The local dates on which a meeting of the list was created. */
function meetingDays(meetings: readonly HomeMeeting[] | undefined): Set<string> {
  return new Set((meetings ?? []).map((m) => localDateKey(new Date(m.createdAtMs))));
}

function TimeSaved({ metrics, ready, meetings }: HomeWidgetData) {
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

function Hours({ metrics }: HomeWidgetData) {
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

interface Tile { label: string; color: string; words: number }

function Mosaic({ tiles, total, vertical = false }: { tiles: Tile[]; total: number; vertical?: boolean }) {
  if (tiles.length === 0) return null;
  const [first, ...rest] = tiles;
  const restWords = rest.reduce((a, t) => a + t.words, 0);
  const share = first.words / (first.words + restWords);
  const pct = (first.words / total) * 100;
  return (
    <div className="mosaic" style={{ flexDirection: vertical ? "column" : "row" }}>
      <div
        className="mosaic__tile"
        style={{ flexGrow: share, background: first.color }}
        title={`${first.label}: ${formatNumber(first.words)} words`}
      >
        {pct >= 5 && <strong>{Math.round(pct)}%</strong>}
        {pct >= 9 && <span>{first.label}</span>}
      </div>
      {rest.length > 0 && (
        <div className="mosaic__rest" style={{ flexGrow: 1 - share, flexDirection: vertical ? "row" : "column" }}>
          <Mosaic tiles={rest} total={total} vertical={!vertical} />
        </div>
      )}
    </div>
  );
}

function Categories({ metrics, ready }: HomeWidgetData) {
  const tiles = metrics.categories.filter((c) => c.words > 0).sort((a, b) => b.words - a.words);
  const total = tiles.reduce((a, t) => a + t.words, 0);
  return (
    <>
      <Head title="What you dictate" note={ready ? `${formatNumber(metrics.desktopWords)} words on desktop` : "—"} />
      {tiles.length > 0 ? (
        <div className="mosaic-frame">
          <Mosaic tiles={tiles} total={total} />
        </div>
      ) : (
        ready && <Empty>Dictate into a few apps to see your mix.</Empty>
      )}
    </>
  );
}

// A letter icon's size: one of the text's own sizes. Every size and weight a page shows for the
// first time costs the browser a new font instance in that frame, so the letters add none.
export function letterSize(iconSize: number): number {
  return iconSize >= 30 ? 13 : 11;
}

export function AppIcon({ name, size = 28 }: { name?: string | null; size?: number }) {
  const [picture, setPicture] = useState<string | null>(() => (name ? cachedAppIcon(name) : null));
  useEffect(() => {
    setPicture(name ? cachedAppIcon(name) : null);
    if (!name || cachedAppIcon(name)) return;
    let shown = true;
    void loadAppIcon(name).then((url) => {
      if (shown) setPicture(url);
    });
    return () => {
      shown = false;
    };
  }, [name]);
  if (picture) {
    return <img className="app-icon app-icon-picture" src={picture} width={size} height={size} alt="" aria-hidden />;
  }
  const letter = name ? name.trim().charAt(0).toUpperCase() : "—";
  return (
    <span className="app-icon" style={{ width: size, height: size, fontSize: letterSize(size) }} aria-hidden>
      {letter}
    </span>
  );
}

function TopApps({ metrics, ready }: HomeWidgetData) {
  const apps = metrics.topApps;
  const podium = [apps[1], apps[0], apps[2]];
  return (
    <>
      <Head title="Top apps" note="30 days" />
      {apps.length === 0 ? (
        ready && <Empty>No desktop dictation yet.</Empty>
      ) : (
        <>
          <div className="podium">
            {podium.map((a, i) =>
              a ? (
                <div key={a.name} className={`podium__place${i === 1 ? " podium__place--first" : ""}`} title={`${formatNumber(a.words)} words`}>
                  <AppIcon name={a.name} size={i === 1 ? 40 : 30} />
                  <span className="podium__name">{a.name}</span>
                  <span className="podium__pct">{a.percent}%</span>
                </div>
              ) : (
                <div key={i} className="podium__place" />
              ),
            )}
          </div>
          <ol className="app-list" start={4}>
            {apps.slice(3).map((a) => (
              <li key={a.name}>
                <AppIcon name={a.name} size={20} />
                <span className="app-list__name">{a.name}</span>
                <span className="muted">{formatNumber(a.words)}</span>
              </li>
            ))}
          </ol>
        </>
      )}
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

function Today({ metrics, ready, meetings, now }: HomeWidgetData) {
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

function RecentDictationList({ items, now }: { items: RecentItem[]; now: Date }) {
  const [copied, setCopied] = useState<string | null>(null);
  return (
    <ul className="recent-list">
      {items.slice(0, 3).map((item) => (
        <li key={item.id}>
          <AppIcon name={item.appName} size={22} />
          <span className="recent-list__text">{item.text}</span>
          <span className="muted small">{relativeDayTime(new Date(item.createdAtMs), now)}</span>
          <button
            type="button"
            className="icon-button"
            title={copied === item.id ? "Copied" : "Copy"}
            onClick={() => copyRecent(item.id).then(() => setCopied(item.id), () => {})}
          >
            {copied === item.id ? "✓" : "⧉"}
          </button>
        </li>
      ))}
    </ul>
  );
}

const CYCLE = [CORAL, SKY, LILAC, MINT, APRICOT];
const SPEAKER_TOKEN = /\{s\d+\}/g;

interface Speaker { id: string; name: string | null }
interface ActionItem { task: string; owner: string; done: boolean }

/** The first letters of the first two words, in capitals. */
export function speakerInitials(name: string): string {
  return name.trim().split(/\s+/).slice(0, 2).map((w) => w.charAt(0)).join("").toUpperCase();
}

/** "<n> sec" below a minute, else "<n> min"; none for no time. */
export function meetingDuration(seconds: number | null | undefined): string | undefined {
  if (!seconds || seconds <= 0) return undefined;
  return seconds < 60 ? `${Math.round(seconds)} sec` : `${Math.round(seconds / 60)} min`;
}

function speakersOf(meeting: HomeMeeting): Speaker[] {
  const list = Array.isArray(meeting.speakers) ? meeting.speakers : [];
  return list
    .filter((s): s is Record<string, unknown> => typeof s === "object" && s !== null && typeof (s as { id?: unknown }).id === "string")
    .map((s) => ({ id: s.id as string, name: typeof s.name === "string" && s.name.trim() ? s.name : null }));
}

function summaryOf(meeting: HomeMeeting): { overview?: string; actionItems: ActionItem[] } {
  const summary = meeting.summary as { overview?: unknown; actionItems?: unknown } | null | undefined;
  if (!summary || typeof summary !== "object") return { actionItems: [] };
  const items = Array.isArray(summary.actionItems) ? summary.actionItems : [];
  return {
    overview: typeof summary.overview === "string" ? summary.overview : undefined,
    actionItems: items
      .filter((a): a is Record<string, unknown> => typeof a === "object" && a !== null && typeof (a as { task?: unknown }).task === "string")
      .map((a) => ({ task: a.task as string, owner: typeof a.owner === "string" ? a.owner : "", done: a.done === true })),
  };
}

function LatestMeeting({ meeting, listed, now, onOpen }: { meeting: HomeMeeting; listed?: HomeMeeting; now: Date; onOpen: () => void }) {
  const speakers = speakersOf(meeting);
  const named = speakers.filter((s) => s.name !== null).slice(0, 4);
  const { overview, actionItems } = summaryOf(meeting);
  const open = actionItems.filter((a) => !a.done).slice(0, 2);
  const preview = typeof listed?.preview === "string" ? listed.preview : undefined;
  const text = (overview || preview || "").replace(SPEAKER_TOKEN, "").replace(/ {2,}/g, " ").trim();
  // An owner named by a speaker token alone shows that speaker's name.
  const owner = (o: string) => {
    const lone = /^\{(s\d+)\}$/.exec(o.trim());
    return lone ? (speakers.find((s) => s.id === lone[1])?.name ?? "") : o.replace(SPEAKER_TOKEN, "").trim();
  };
  const duration = meetingDuration(meeting.durationSeconds);
  return (
    <div
      role="button"
      tabIndex={0}
      className="spotlight-meeting"
      onClick={onOpen}
      onKeyDown={(e) => {
        if (e.key !== "Enter" && e.key !== " ") return;
        e.preventDefault();
        onOpen();
      }}
    >
      <Head
        title={`Latest meeting · ${relativeDayTime(new Date(meeting.createdAtMs), now)}`}
        dot={APRICOT}
        note={named.length > 0 ? (
          <span className="avatars">
            {named.map((s, i) => (
              <span key={s.id} className="avatar" title={s.name!} style={{ background: CYCLE[i % CYCLE.length] }}>{speakerInitials(s.name!)}</span>
            ))}
          </span>
        ) : undefined}
      />
      <strong className="spotlight-meeting__title">{meeting.title || "Untitled meeting"}</strong>
      {text && <p className="spotlight-meeting__text" style={{ WebkitLineClamp: open.length > 0 ? 2 : 3 }}>{text}</p>}
      {open.length > 0 ? (
        <ul className="action-items">
          {open.map((a, i) => {
            const who = owner(a.owner);
            return (
              <li key={i}>
                <span className="action-items__box" aria-hidden />
                <span className="action-items__task">{a.task.replace(SPEAKER_TOKEN, "").trim()}</span>
                {who && <span className="action-items__owner" style={{ color: CYCLE[i % CYCLE.length] }}>{who}</span>}
              </li>
            );
          })}
        </ul>
      ) : (
        <div className="spotlight-meeting__line muted small">
          {duration && <span>{duration}</span>}
          <span>{speakers.length} {speakers.length === 1 ? "speaker" : "speakers"}</span>
          <span className="spotlight-meeting__open">Open summary →</span>
        </div>
      )}
    </div>
  );
}

function Spotlight({ recent, now, latestMeeting, meetings, onOpenMeeting }: HomeWidgetData) {
  if (latestMeeting) {
    const listed = meetings?.find((m) => m.id === latestMeeting.id);
    return <LatestMeeting meeting={latestMeeting} listed={listed} now={now} onOpen={() => onOpenMeeting(latestMeeting)} />;
  }
  return (
    <>
      <Head title="Recent dictations" dot={LILAC} />
      {recent && recent.length > 0 ? (
        <RecentDictationList items={recent} now={now} />
      ) : (
        recent && <Empty>Your latest meeting or dictations will show up here.</Empty>
      )}
    </>
  );
}

function Recent({ recent, now }: HomeWidgetData) {
  return (
    <>
      <Head title="Recent dictations" dot={LILAC} note="Last 24 hours" />
      {recent && recent.length > 0 ? <RecentDictationList items={recent} now={now} /> : recent && <Empty>Nothing dictated recently.</Empty>}
    </>
  );
}

function Devices({ metrics, ready }: HomeWidgetData) {
  const sum = metrics.desktopWords + metrics.mobileWords;
  const desk = sum > 0 ? metrics.desktopWords / sum : 0;
  const mob = sum > 0 ? metrics.mobileWords / sum : 0;
  const pct = (f: number) => (ready && sum > 0 ? `${Math.round(f * 100)}%` : "—");
  return (
    <>
      <Head title="Where you speak" />
      <div className="devices">
        <figure>
          <svg viewBox="0 0 60 44" className="device" aria-hidden>
            <rect x="8" y="4" width="44" height="30" rx="3" fill="rgba(255,255,255,0.06)" stroke="rgba(255,255,255,0.35)" />
            <rect x="10" y={6 + 26 * (1 - desk)} width="40" height={26 * desk} fill={SKY} opacity="0.85" />
            <rect x="2" y="36" width="56" height="4" rx="2" fill="rgba(255,255,255,0.35)" />
          </svg>
          <figcaption><strong>{pct(desk)}</strong><span className="muted small">Mac · {ready ? formatNumber(metrics.desktopWords) : "—"}</span></figcaption>
        </figure>
        <figure>
          <svg viewBox="0 0 30 44" className="device" aria-hidden>
            <rect x="5" y="2" width="20" height="40" rx="4" fill="rgba(255,255,255,0.06)" stroke="rgba(255,255,255,0.35)" />
            <rect x="7" y={5 + 34 * (1 - mob)} width="16" height={34 * mob} fill={CORAL} opacity="0.85" />
          </svg>
          <figcaption><strong>{pct(mob)}</strong><span className="muted small">Phone · {ready ? formatNumber(metrics.mobileWords) : "—"}</span></figcaption>
        </figure>
      </div>
    </>
  );
}

function Year({ history, now, ready, metrics }: HomeWidgetData) {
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

function Pace({ metrics }: HomeWidgetData) {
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

const LANGUAGES: Record<string, string> = {
  en: "English", es: "Spanish", fr: "French", de: "German", it: "Italian", pt: "Portuguese", nl: "Dutch", pl: "Polish",
  ru: "Russian", ja: "Japanese", ko: "Korean", zh: "Chinese", ar: "Arabic", hi: "Hindi", tr: "Turkish", vi: "Vietnamese",
};

function Translations({ metrics, ready }: HomeWidgetData) {
  const list = metrics.translations ?? [];
  const total = list.reduce((a, t) => a + t.count, 0);
  const dots = [SKY, APRICOT, MINT, CORAL];
  return (
    <>
      <Head title="Translations" note="30 days" />
      <div className="big-figure" style={{ color: SKY }}>{ready ? formatNumber(total) : "—"}<span className="small muted"> {total === 1 ? "translation" : "translations"}</span></div>
      {list.length === 0 ? <Empty>Use your Translate key and your languages show up here.</Empty> : (
        <div className="chips">
          {list.slice(0, 4).map((t, i) => {
            const name = LANGUAGES[t.code] ?? t.code.toUpperCase();
            return <span key={t.code} className="chip" title={`${t.count} into ${name}`}><span className="widget-dot" style={{ background: dots[i] }} />{name} <strong>{t.count}</strong></span>;
          })}
        </div>
      )}
    </>
  );
}

function LatestNote({ notes, now, onOpenNote }: HomeWidgetData) {
  const note = notes[0];
  if (!note) return (<><Head title="Latest note" dot={APRICOT} /><Empty>No notes yet.</Empty></>);
  const updated = new Date(note.updatedAt);
  return (
    // Not a <button>: the gallery draws its previews inside buttons of its own.
    <div
      role="button"
      tabIndex={0}
      className="latest-note"
      onClick={() => onOpenNote(note)}
      onKeyDown={(e) => {
        if (e.key !== "Enter" && e.key !== " ") return;
        e.preventDefault();
        onOpenNote(note);
      }}
    >
      <Head title="Latest note" dot={APRICOT} note={Number.isNaN(updated.getTime()) ? undefined : relativeDayTime(updated, now)} />
      <strong className="latest-note__title">{note.title || "Untitled"}</strong>
      <span className="latest-note__body">{note.body}</span>
    </div>
  );
}

const LEARNING_WINDOW_MS = 30 * 86_400_000;

/** The entries added in the 30 days before now, newest first. */
export function recentlyLearned(entries: readonly DictionaryEntry[], now: Date): DictionaryEntry[] {
  const added = (e: DictionaryEntry) => (e.addedAt ? Date.parse(e.addedAt) : NaN);
  return entries
    .filter((e) => now.getTime() - added(e) <= LEARNING_WINDOW_MS)
    .sort((a, b) => added(b) - added(a));
}

function WordsLearned({ dictionary, now }: HomeWidgetData) {
  const learned = recentlyLearned(dictionary, now);
  return (
    <>
      <Head title="Words learned" note="30 days" />
      <div className="big-figure" style={{ color: LILAC }}>+{formatNumber(learned.length)}</div>
      <div className="small muted">{formatNumber(dictionary.length)} in your dictionary</div>
      {learned.length === 0 ? (
        <Empty>Words you add to Dictionary show up here.</Empty>
      ) : (
        <div className="chips">
          {learned.slice(0, 4).map((e) => <span key={e.id} className="chip">{e.word}</span>)}
        </div>
      )}
    </>
  );
}

function Weather(data: HomeWidgetData) {
  return <WeatherWidget measurementSystem={data.measurementSystem} now={data.now} />;
}

// Each view is a component of its own, so the hooks of one widget never mix with another's, and a
// widget draws again only when a field of the record changed (a new recent list redraws no chart).
export const HOME_WIDGETS: ReadonlyArray<{ id: HomeWidgetId; title: string; size: WidgetSize; view: ComponentType<HomeWidgetData> }> = [
  { id: "timeSaved", title: "Time saved", size: "wide", view: memo(TimeSaved) },
  { id: "weather", title: "Weather", size: "small", view: memo(Weather) },
  { id: "hours", title: "When you speak", size: "small", view: memo(Hours) },
  { id: "categories", title: "What you dictate", size: "wide", view: memo(Categories) },
  { id: "topApps", title: "Top apps", size: "tall", view: memo(TopApps) },
  { id: "today", title: "Today", size: "small", view: memo(Today) },
  { id: "spotlight", title: "Spotlight", size: "wide", view: memo(Spotlight) },
  { id: "devices", title: "Where you speak", size: "small", view: memo(Devices) },
  { id: "year", title: "Your year", size: "wide", view: memo(Year) },
  { id: "recent", title: "Recent dictations", size: "wide", view: memo(Recent) },
  { id: "pace", title: "Speaking pace", size: "small", view: memo(Pace) },
  { id: "latestNote", title: "Latest note", size: "small", view: memo(LatestNote) },
  { id: "wordsLearned", title: "Words learned", size: "small", view: memo(WordsLearned) },
  { id: "translations", title: "Translations", size: "small", view: memo(Translations) },
];

export const DEFAULT_HOME_WIDGETS: HomeWidgetId[] = HOME_WIDGETS.slice(0, 8).map((w) => w.id);
export const WIDGETS_KEY = "sorvane:home:widgets:v1";
export const SIZE_LABELS: Record<WidgetSize, string> = { small: "1×1", wide: "2×1", tall: "1×2" };

/** The stored choice: registry ids in order, later repeats dropped; the default eight when unreadable. */
export function readWidgetChoice(text: string | null): HomeWidgetId[] {
  try {
    const value: unknown = JSON.parse(text ?? "");
    if (!Array.isArray(value)) return [...DEFAULT_HOME_WIDGETS];
    const ids = new Set(HOME_WIDGETS.map((w) => w.id as string));
    const out: HomeWidgetId[] = [];
    for (const v of value) if (typeof v === "string" && ids.has(v) && !out.includes(v as HomeWidgetId)) out.push(v as HomeWidgetId);
    return out;
  } catch {
    return [...DEFAULT_HOME_WIDGETS];
  }
}

/** Moves the dragged id to the target's place in the list. */
export function moveWidget(list: HomeWidgetId[], dragged: HomeWidgetId, target: HomeWidgetId): HomeWidgetId[] {
  const at = list.indexOf(target);
  if (at < 0 || dragged === target) return list;
  const out = list.filter((id) => id !== dragged);
  out.splice(at, 0, dragged);
  return out;
}
