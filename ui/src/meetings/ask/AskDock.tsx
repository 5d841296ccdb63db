// The one-line question field under the open meeting while the Ask panel is closed. Sending
// opens the panel and hands it the typed question, which the panel asks once it can.
//
//   const dock = useAskDock(() => setAskOpen(true), () => Date.now());
//   {showsAskDock(meeting, askOpen) && <AskDock live={live} dock={dock} />}
import { useCallback, useState } from "react";
import { Glyph } from "../../kit";
import { hasWords } from "../exports/MeetingExportActions";
import type { MeetingDetail } from "../types";
import { QUESTION_MAX_CHARS, type AskSeed } from "./useAsk";

export const DOCK_LABEL = "Ask Sorvane AI about this meeting";
export const DOCK_PLACEHOLDER = "Ask Sorvane AI about this meeting…";
export const DOCK_PLACEHOLDER_LIVE = "Ask Sorvane AI about the meeting so far…";

/** The dock stands in for the closed panel once the open meeting has words to ask about. */
export function showsAskDock(meeting: Pick<MeetingDetail, "turns" | "status"> | null, askOpen: boolean): boolean {
  return meeting !== null && !askOpen && meeting.status !== "transcribing" && hasWords(meeting);
}

export interface AskDockState {
  text: string;
  setText: (text: string) => void;
  /** The last question handed to the panel, keyed by when it was sent. */
  seed: AskSeed | null;
  send: () => void;
}

export function useAskDock(openPanel: () => void, nowMs: () => number): AskDockState {
  const [text, setText] = useState("");
  const [seed, setSeed] = useState<AskSeed | null>(null);
  const send = useCallback(() => {
    openPanel();
    const question = text.trim();
    if (question === "") return;
    setSeed({ key: nowMs(), text: question });
    setText("");
  }, [openPanel, nowMs, text]);
  return { text, setText, seed, send };
}

export function AskDock({ live, dock }: { live: boolean; dock: AskDockState }) {
  return (
    <form
      className="meetings-ask-dock"
      onSubmit={(event) => {
        event.preventDefault();
        dock.send();
      }}
    >
      <span className="meetings-ask-dock__sparkle" aria-hidden="true">
        <Glyph name="sparkle" size={14} />
      </span>
      <input
        type="text"
        aria-label={DOCK_LABEL}
        maxLength={QUESTION_MAX_CHARS}
        placeholder={live ? DOCK_PLACEHOLDER_LIVE : DOCK_PLACEHOLDER}
        value={dock.text}
        onChange={(event) => dock.setText(event.currentTarget.value)}
      />
      <button type="submit" className="kit-button meetings-ask-dock__send">
        Ask
      </button>
    </form>
  );
}
