// The AI Summary tab of an open meeting. It has no state of its own: it follows the record's
// `summarizing`, `summaryError` and `summary`, and changes the record only through the core
// (ticking an action item); the page re-fetches the meeting and the panel redraws.
//
//   <SummaryPanel view={view} waiting={null} onWrite={() => summarize(id)} />
import type { ReactNode } from "react";
import { call } from "../../bridge";
import type { MeetingSummary } from "../types";
import { hasWords } from "../exports/MeetingExportActions";
import { extraRefs } from "../markup";
import { ActionItems, type SetActionDone } from "./ActionItems";
import { CitationGroup, RichText, type MeetingView } from "./richText";
import "./summary.css";

/** Section heading accents. */
export const SECTION_COLORS = {
  highlights: "#78b9ff",
  actionItems: "#f2c46d",
  decisions: "#7fd6a8",
  openQuestions: "#b89cf5",
} as const;

export const WRITING_TEXT = "Writing the AI summary…";
export const INVITATION_TEXT = "Get an overview, decisions, and action items, each linked to the moment it was said.";

const setDoneThroughCore: SetActionDone = (id, index, done) => call("meeting_set_action_done", { id, index, done });

/** Starts a summary job for the meeting; the core's refusal as text, or null when it started. */
export async function writeSummary(meetingId: string): Promise<string | null> {
  const result = await call("meeting_summarize", { id: meetingId });
  return result.status === "ok" ? null : result.error;
}

/** "Summary written on this computer · Mar 4, 3:05 PM" without the button. */
export function summaryFootText(summary: Pick<MeetingSummary, "engine" | "createdAtMs">, locale?: string): string {
  const when = new Intl.DateTimeFormat(locale, { month: "short", day: "numeric", hour: "numeric", minute: "2-digit" }).format(
    summary.createdAtMs,
  );
  return `Summary written ${summary.engine === "local" ? "on this computer" : "in the cloud"} · ${when}`;
}

export interface SummaryPanelProps {
  view: MeetingView;
  /** What shows instead while the meeting is still being recorded or transcribed. */
  waiting: string | null;
  /** Starts a summary job for the meeting (the page sends it and shows a refusal). */
  onWrite: () => void;
  setActionDone?: SetActionDone;
}

function InfoLine({ text }: { text: string }) {
  return (
    <p className="meeting-summary__error" role="note">
      <span className="meeting-summary__info-icon" aria-hidden="true">
        i
      </span>
      <span>{text}</span>
    </p>
  );
}

function Section({ title, color, count, children }: { title: string; color?: string; count?: number; children: ReactNode }) {
  return (
    <section className="meeting-summary__section" aria-label={title}>
      <h3 style={color ? { color } : undefined}>
        {title}
        {count !== undefined && <span className="meeting-summary__count">{count}</span>}
      </h3>
      {children}
    </section>
  );
}

type Point = { text: string; refs: number[] };

function Points({ view, items, mark }: { view: MeetingView; items: Point[]; mark?: string }) {
  return (
    <ul className={`meeting-summary__points${mark ? " has-mark" : ""}`}>
      {items.map((item, i) => (
        <li key={i}>
          {mark && (
            <span className="meeting-summary__mark" aria-hidden="true">
              {mark}
            </span>
          )}
          <span>
            <RichText view={view} text={item.text} /> <CitationGroup view={view} turns={extraRefs(item.text, item.refs)} />
          </span>
        </li>
      ))}
    </ul>
  );
}

export function SummaryPanel({ view, waiting, onWrite, setActionDone = setDoneThroughCore }: SummaryPanelProps) {
  const { meeting } = view;
  if (meeting.summarizing) {
    return (
      <div className="meeting-summary meeting-summary--writing" role="status">
        <p className="meeting-summary__writing">
          <span className="meeting-summary__pulse" aria-hidden="true" />
          {WRITING_TEXT}
        </p>
        <div className="meeting-summary__placeholder" aria-hidden="true">
          <span />
          <span />
          <span />
        </div>
      </div>
    );
  }
  const summary = meeting.summary;
  if (!summary && waiting !== null) return <p className="meeting-summary meeting-summary__waiting">{waiting}</p>;
  if (!summary) {
    return (
      <div className="meeting-summary meeting-summary--empty">
        {meeting.summaryError ? <InfoLine text={meeting.summaryError} /> : <p className="meeting-summary__invite">{INVITATION_TEXT}</p>}
        <button type="button" className="kit-button is-primary" disabled={!hasWords(meeting)} onClick={onWrite}>
          {meeting.summaryError ? "Try again" : "Write summary"}
        </button>
      </div>
    );
  }
  return (
    <div className="meeting-summary">
      {meeting.summaryError && <InfoLine text={meeting.summaryError} />}
      {summary.overview !== "" && (
        <p className="meeting-summary__overview">
          <RichText view={view} text={summary.overview} />
        </p>
      )}
      {summary.highlights.length > 0 && (
        <Section title="Highlights" color={SECTION_COLORS.highlights}>
          <Points view={view} items={summary.highlights} />
        </Section>
      )}
      {summary.actionItems.length > 0 && (
        <Section title="Action items" color={SECTION_COLORS.actionItems} count={summary.actionItems.length}>
          <ActionItems view={view} items={summary.actionItems} setDone={setActionDone} />
        </Section>
      )}
      {summary.decisions.length > 0 && (
        <Section title="Decisions" color={SECTION_COLORS.decisions}>
          <Points view={view} items={summary.decisions} mark="✓" />
        </Section>
      )}
      {summary.topics.length > 0 && (
        <Section title="Discussion">
          {summary.topics.map((topic, i) => (
            <div key={i} className="meeting-summary__topic">
              <h4>
                {topic.title} <CitationGroup view={view} turns={topic.refs.slice(0, 1)} />
              </h4>
              <ul className="meeting-summary__points">
                {topic.points.map((point, j) => (
                  <li key={j}>
                    <RichText view={view} text={point} />
                  </li>
                ))}
              </ul>
            </div>
          ))}
        </Section>
      )}
      {summary.openQuestions.length > 0 && (
        <Section title="Open questions" color={SECTION_COLORS.openQuestions}>
          <Points view={view} items={summary.openQuestions} mark="?" />
        </Section>
      )}
      <p className="meeting-summary__foot">
        <span>{summaryFootText(summary)}</span>
        <button type="button" className="kit-button meeting-summary__again" onClick={onWrite}>
          Write again
        </button>
      </p>
    </div>
  );
}
