// How AI-written meeting text is drawn: speaker tokens as coloured speaker chips, line citations
// as clickable clock-time chips, bold runs in bold, everything else as text. Every piece lands in
// the page as a text node; nothing the AI or a synced record wrote is ever read as HTML.
//
//   <RichText view={view} text="{s2} said yes [4]." />      // [Ana] said yes. [0:42]
//   answerBlocks("Two points:\n- first\n* second")          // a paragraph, then a two-item list
import type { ReactNode } from "react";
import { parseMarkup } from "../markup";
import { clockTime, speakerName } from "../meetingText";
import type { MeetingDetail } from "../types";

/** What the panels read of the open meeting: the record, the speaker colours and the jump to a turn. */
export interface MeetingView {
  meeting: MeetingDetail;
  colorOf: (speakerId: string) => string;
  cite: (turnIndex: number) => void;
}

export function SpeakerChip({ view, id }: { view: MeetingView; id: string }) {
  return (
    <span className="meeting-speaker-chip" style={{ color: view.colorOf(id) }}>
      {speakerName(view.meeting, id)}
    </span>
  );
}

/** One chip per cited turn that exists and has text, each turn once; nothing for none. */
export function CitationGroup({ view, turns }: { view: MeetingView; turns: readonly number[] }) {
  const chips = turns.flatMap((index, position) => {
    if (turns.indexOf(index) !== position) return [];
    const turn = Number.isInteger(index) ? view.meeting.turns[index] : undefined;
    if (!turn || turn.text === null || turn.text === "") return [];
    const who = speakerName(view.meeting, turn.speakerId);
    return [
      <button
        key={position}
        type="button"
        className="meeting-cite-chip"
        title={`${who}: ${turn.text}`}
        aria-label={`${who} at ${clockTime(turn.start)}`}
        onClick={() => view.cite(index)}
      >
        {clockTime(turn.start)}
      </button>,
    ];
  });
  return chips.length === 0 ? null : <span className="meeting-cite-group">{chips}</span>;
}

/** The text's pieces; citations of the turns in `omit` are left out (they show beside the text). */
export function RichText({ view, text, omit = [] }: { view: MeetingView; text: string; omit?: readonly number[] }) {
  return (
    <>
      {parseMarkup(text).map((piece, i) => {
        switch (piece.kind) {
          case "text":
            return <span key={i}>{piece.text}</span>;
          case "bold":
            return <strong key={i}>{piece.text}</strong>;
          case "speaker":
            return <SpeakerChip key={i} view={view} id={piece.id} />;
          case "citation":
            return <CitationGroup key={i} view={view} turns={piece.turns.filter((turn) => !omit.includes(turn))} />;
        }
      })}
    </>
  );
}

export type AnswerBlock = { kind: "paragraph"; text: string } | { kind: "list"; items: string[] };

const LIST_ITEM = /^\s*[-*•]\s+(.*)$/;

/** An answer's lines as paragraphs and bulleted lists; blank lines only end a list. */
export function answerBlocks(text: string): AnswerBlock[] {
  const blocks: AnswerBlock[] = [];
  let list: string[] | null = null;
  for (const line of text.split(/\r?\n/)) {
    const item = LIST_ITEM.exec(line);
    if (item) {
      if (!list) blocks.push({ kind: "list", items: (list = []) });
      list.push(item[1]!);
    } else {
      list = null;
      if (line.trim() !== "") blocks.push({ kind: "paragraph", text: line });
    }
  }
  return blocks;
}

export function AnswerText({ view, text }: { view: MeetingView; text: string }): ReactNode {
  return answerBlocks(text).map((block, i) =>
    block.kind === "paragraph" ? (
      <p key={i}>
        <RichText view={view} text={block.text} />
      </p>
    ) : (
      <ul key={i}>
        {block.items.map((item, j) => (
          <li key={j}>
            <RichText view={view} text={item} />
          </li>
        ))}
      </ul>
    ),
  );
}
