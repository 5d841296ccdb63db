// The AI Summary tab as plain reading: the overview and each section's items as text, every item
// followed by the turns it rests on. All of it is AI-written and drawn as text only.
import { CitationChip } from "./CitationChip";
import { useMeetingContext } from "./context";
import { plainSummaryText } from "./summaryText";
import type { MeetingSummary } from "./types";

interface Item {
  text: string;
  refs: number[];
  done?: boolean;
  detail?: string;
}

function Cites({ refs }: { refs: number[] }) {
  if (refs.length === 0) return null;
  return (
    <span className="meetings-summary__cites">
      {refs.map((r) => (
        <CitationChip key={r} turnIndex={r} />
      ))}
    </span>
  );
}

function Section({ title, items, marker }: { title: string; items: Item[]; marker: "dot" | "check" | "box" | "ask" }) {
  const { meeting } = useMeetingContext();
  if (items.length === 0) return null;
  return (
    <section className="meetings-summary__section" aria-label={title}>
      <h3>{title}</h3>
      <ul className={`meetings-summary__list is-${marker}`}>
        {items.map((item, i) => {
          const plain = plainSummaryText(meeting, item.text);
          const refs = [...item.refs, ...plain.cites.filter((c) => !item.refs.includes(c))];
          return (
            <li key={i} className={item.done ? "is-done" : undefined}>
              <span className="meetings-summary__text">{plain.text}</span>
              {item.detail && <span className="meetings-summary__detail">{item.detail}</span>}
              <Cites refs={refs} />
            </li>
          );
        })}
      </ul>
    </section>
  );
}

export function SummaryView({ summary, waiting }: { summary: MeetingSummary | null; waiting: string | null }) {
  const { meeting } = useMeetingContext();
  if (!summary) {
    return <p className="meetings-summary__empty">{waiting ?? "This meeting has no AI summary yet."}</p>;
  }
  const plain = (text: string) => plainSummaryText(meeting, text).text;
  const overview = plainSummaryText(meeting, summary.overview);
  const points = (list: MeetingSummary["highlights"]) => list.map((p) => ({ text: p.text, refs: p.refs }));
  const actions = summary.actionItems.map((a) => ({
    text: a.task,
    refs: a.refs,
    done: a.done,
    detail: [a.owner ? plain(a.owner) : "", a.due].filter(Boolean).join(" · ") || undefined,
  }));
  return (
    <div className="meetings-summary">
      {overview.text && (
        <p className="meetings-summary__overview">
          {overview.text}
          <Cites refs={overview.cites} />
        </p>
      )}
      <Section title="Highlights" items={points(summary.highlights)} marker="dot" />
      <Section title="Decisions" items={points(summary.decisions)} marker="check" />
      <Section title="Action items" items={actions} marker="box" />
      {summary.topics.map((topic, i) => (
        <Section key={i} title={plain(topic.title) || "Topic"} items={topic.points.map((p, j) => ({ text: p, refs: j === 0 ? topic.refs : [] }))} marker="dot" />
      ))}
      <Section title="Open questions" items={points(summary.openQuestions)} marker="ask" />
    </div>
  );
}
