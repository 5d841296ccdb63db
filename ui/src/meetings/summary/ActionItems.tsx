// The action items of a summary as a table: a tick box, the task, the owner, the due date and
// where it was said. A tick asks the core to change the record; the box shows what the record says.
import { plainMarkup, parseMarkup } from "../markup";
import { speakerName } from "../meetingText";
import type { MeetingSummary } from "../types";
import { CitationGroup, RichText, SpeakerChip, type MeetingView } from "./richText";

/** Sends the new state of one action item (its index in the summary's list) to the core. */
export type SetActionDone = (meetingId: string, index: number, done: boolean) => Promise<unknown>;

/** The speaker an owner names when the whole owner is one speaker token; null otherwise. */
export function soleSpeaker(owner: string): string | null {
  const pieces = parseMarkup(owner);
  return pieces.length === 1 && pieces[0]!.kind === "speaker" ? pieces[0]!.id : null;
}

function Owner({ view, owner }: { view: MeetingView; owner: string }) {
  const sole = soleSpeaker(owner);
  if (sole !== null) return <SpeakerChip view={view} id={sole} />;
  if (owner === "") return <>—</>;
  return <RichText view={view} text={owner} />;
}

export function ActionItems({ view, items, setDone }: { view: MeetingView; items: MeetingSummary["actionItems"]; setDone: SetActionDone }) {
  const { meeting } = view;
  return (
    <table className="meeting-summary__actions">
      <thead>
        <tr>
          <th scope="col">
            <span className="meeting-visually-hidden">Done</span>
          </th>
          <th scope="col">Task</th>
          <th scope="col">Owner</th>
          <th scope="col">Due</th>
          <th scope="col">
            <span className="meeting-visually-hidden">Said at</span>
          </th>
        </tr>
      </thead>
      <tbody>
        {items.map((item, index) => (
          <tr key={index} className={item.done ? "is-done" : undefined}>
            <td>
              <input
                type="checkbox"
                checked={item.done}
                aria-label={`Done: ${plainMarkup(item.task, (id) => speakerName(meeting, id))}`}
                // A failed change shows nothing: the box keeps following the record.
                onChange={(event) => void setDone(meeting.id, index, event.currentTarget.checked).catch(() => undefined)}
              />
            </td>
            <td className="meeting-summary__task">
              {/* The turn of the last column is not cited again inside the task. */}
              <RichText view={view} text={item.task} omit={item.refs.slice(0, 1)} />
            </td>
            <td>
              <Owner view={view} owner={item.owner} />
            </td>
            <td>{item.due === "" ? "—" : item.due}</td>
            <td>
              <CitationGroup view={view} turns={item.refs.slice(0, 1)} />
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}
