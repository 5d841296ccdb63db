import { keyCaps, questionSize } from "../../assistant/answerText";
import { emit, invoke } from "../../bridge";
import { hotkeyIssue, useHotkeyStatus } from "../../hotkeys/hotkeyStatus";
import type { AnswerTurn } from "./controller";
import { CloseGlyph, MicGlyph } from "./glyphs";

/** The number of questions the panel shows: the turns and a pending one. */
export function questionCount(turns: AnswerTurn[], pendingQuestion: string | null): number {
  return turns.length + (pendingQuestion !== null ? 1 : 0);
}

export const hasSpeedTest = (turn: AnswerTurn) => turn.assistant.cards.some((c) => c.type === "speed_test");

function KeyCaps({ hotkey }: { hotkey: string }) {
  return (
    <span className="keycaps">
      {keyCaps(hotkey).map((k, i) => (
        <kbd key={i}>{k}</kbd>
      ))}
    </span>
  );
}

/** Opens the main window's Settings at Shortcuts. */
function chooseShortcut() {
  void invoke("open_settings_window")
    .catch(() => {})
    .then(() => emit("open-settings", { section: "shortcuts" }));
}

/**
 * The follow-up hint names the Assistant hotkey while it works; one the desktop refused is shown
 * struck through, saying so, and leads to Settings.
 */
export function FollowUpHint({ hotkey, compact }: { hotkey: string; compact: boolean }) {
  const issue = hotkeyIssue(useHotkeyStatus(), "command");
  if (issue) {
    return (
      <button
        type="button"
        className="answer-followup answer-followup--inactive"
        title={`The Assistant shortcut does not work: ${issue.reason}. Choose another in Settings.`}
        data-followup-inactive
        onClick={chooseShortcut}
      >
        <MicGlyph />
        {!compact && <span>Assistant shortcut not active</span>}
        <KeyCaps hotkey={hotkey} />
      </button>
    );
  }
  return (
    <span className="answer-followup" title="Hold your Assistant hotkey to ask a follow-up">
      <MicGlyph />
      {!compact && <span>Ask more</span>}
      <KeyCaps hotkey={hotkey} />
    </span>
  );
}

/** A question as a heading; long questions get a smaller size. */
export function QuestionHeading({ text }: { text: string }) {
  const size = questionSize(text);
  return <h2 className={`answer-question${size === "short" ? "" : ` answer-question--${size}`}`}>{text}</h2>;
}

export function CloseButton({ reset }: { reset(): void }) {
  return (
    <button type="button" className="answer-icon-button" aria-label="Close answer" title="Close (Esc)" onClick={reset}>
      <CloseGlyph />
    </button>
  );
}

/** The chevron button that folds the panel to one line or opens it again. */
export function FoldButton({ expand, onClick }: { expand: boolean; onClick(): void }) {
  return (
    <button type="button" className="answer-icon-button" aria-label={expand ? "Expand answer" : "Collapse answer"} onClick={onClick}>
      <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true">
        <path d={expand ? "M3 4.5 6 7.5 9 4.5" : "M3 7.5 6 4.5 9 7.5"} fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" strokeLinejoin="round" />
      </svg>
    </button>
  );
}
