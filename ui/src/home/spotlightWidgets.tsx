// Home's widgets of the latest things: the latest meeting or dictations, the recent dictations, the
// latest note and the words learned.
import { useState } from "react";
import type { RecentItem } from "../history/recent";
import { copyRecent } from "../history/recent";
import { formatNumber, relativeDayTime } from "./format";
import type { DictionaryEntry } from "../dictionary/entries";
import type { HomeMeeting } from "./sources";
import { APRICOT, AppIcon, CORAL, Empty, Head, LILAC, MINT, SKY, type HomeWidgetData } from "./widgetParts";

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

export function Spotlight({ recent, now, latestMeeting, meetings, onOpenMeeting }: HomeWidgetData) {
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

export function Recent({ recent, now }: HomeWidgetData) {
  return (
    <>
      <Head title="Recent dictations" dot={LILAC} note="Last 24 hours" />
      {recent && recent.length > 0 ? <RecentDictationList items={recent} now={now} /> : recent && <Empty>Nothing dictated recently.</Empty>}
    </>
  );
}

export function LatestNote({ notes, now, onOpenNote }: HomeWidgetData) {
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

export function WordsLearned({ dictionary, now }: HomeWidgetData) {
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
