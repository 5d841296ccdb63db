// The speaker name at the head of a transcript block: a click turns it into a field that renames
// the speaker everywhere (or, while recording, names just this block's turns).
import { useState, type CSSProperties } from "react";
import { useMeetingContext } from "./context";
import { speakerName } from "./meetingText";

export const SPEAKER_NAME_MAX = 60;
export const RENAME_TIP = "Rename this speaker everywhere in the meeting. Use another speaker’s name to merge them.";
export const LIVE_NAME_TIP = "Who’s speaking? Name them here, and the name follows their voice when the meeting ends.";

export interface SpeakerNameButtonProps {
  speakerId: string;
  turnIndexes: number[];
  live: boolean;
  onRename: (speakerId: string, name: string) => void;
  onTagTurns: (turnIndexes: number[], name: string) => void;
}

export function SpeakerNameButton({ speakerId, turnIndexes, live, onRename, onTagTurns }: SpeakerNameButtonProps) {
  const { meeting, colorOf } = useMeetingContext();
  const shown = speakerName(meeting, speakerId);
  const [text, setText] = useState<string | null>(null);
  const start = () => setText(live && (shown === "Others" || shown.startsWith("Speaker ")) ? "" : shown);
  const commit = () => {
    if (text === null) return;
    const name = text.trim();
    setText(null);
    if (!name || name === shown) return;
    if (live) onTagTurns(turnIndexes, name);
    else onRename(speakerId, name);
  };
  const dot = <span className="kit-dot" style={{ background: colorOf(speakerId) }} aria-hidden="true" />;

  if (text !== null) {
    return (
      <span className="meetings-speaker is-editing">
        {dot}
        <input
          autoFocus
          aria-label="Speaker name"
          maxLength={SPEAKER_NAME_MAX}
          placeholder={live ? "Who’s speaking?" : undefined}
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") commit();
            if (e.key === "Escape") setText(null);
          }}
          onBlur={commit}
        />
      </span>
    );
  }
  return (
    <button type="button" className="meetings-speaker" title={live ? LIVE_NAME_TIP : RENAME_TIP} onClick={start}>
      {dot}
      <span className="meetings-speaker-name" style={{ "--speaker": colorOf(speakerId) } as CSSProperties}>
        {shown}
      </span>
    </button>
  );
}
