// The side panel for questions about the open meeting. The thread is the meeting's `chat` as
// the core keeps it; a question waiting for its answer shows after it with the "Answering" dots.
// A closed panel stays mounted (hidden), so a pending question and the typed text survive.
//
//   <AskPanel view={view} open={askOpen} available={words > 0 && !transcribing} onClose={close} seed={seed} />
import { useEffect, useLayoutEffect, useRef, type KeyboardEvent } from "react";
import { call, type CallResult } from "../../bridge";
import { Glyph, Icon } from "../../kit";
import { AnswerText, type MeetingView } from "../summary/richText";
import { askThroughCore, QUESTION_MAX_CHARS, useAsk, type AskQuestion, type AskSeed } from "./useAsk";
import "./ask.css";

export const SUGGESTIONS = ["What did we decide?", "What should I follow up on?", "What questions are still open?", "Summarize this in three bullets."];
const COMPOSER_MAX_PX = 120;

export type ClearChat = (meetingId: string) => Promise<CallResult<null>>;
const clearThroughCore: ClearChat = (id) => call("meeting_clear_chat", { id });

export interface AskPanelProps {
  view: MeetingView | null;
  open: boolean;
  available: boolean;
  onClose: () => void;
  seed?: AskSeed | null;
  ask?: AskQuestion;
  clear?: ClearChat;
}

export function AskPanel({ view, open, available, onClose, seed = null, ask = askThroughCore, clear = clearThroughCore }: AskPanelProps) {
  const meetingId = view?.meeting.id ?? null;
  const state = useAsk(meetingId, available, seed, ask);
  const field = useRef<HTMLTextAreaElement>(null);
  const thread = useRef<HTMLDivElement>(null);
  const chat = view?.meeting.chat ?? [];

  useEffect(() => {
    if (open && meetingId !== null) field.current?.focus();
  }, [open, meetingId]);
  useLayoutEffect(() => {
    const el = thread.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [chat.length, state.pending, meetingId]);
  useLayoutEffect(() => {
    const el = field.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${Math.min(el.scrollHeight, COMPOSER_MAX_PX)}px`;
  }, [state.typed]);

  if (!view) return null;
  const intro = chat.length === 0 && state.pending === null;
  const canSend = available && state.pending === null && state.typed.trim() !== "";
  const onKey = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== "Enter" || event.shiftKey || event.nativeEvent.isComposing) return;
    event.preventDefault();
    state.send(state.typed);
  };

  return (
    <aside className="meeting-ask" aria-label="Ask Sorvane AI about this meeting" hidden={!open}>
      <header className="meeting-ask__head">
        <span className="meeting-ask__sparkle" aria-hidden="true">
          <Glyph name="sparkle" size={14} />
        </span>
        <h2>Ask Sorvane AI</h2>
        {chat.length > 0 && (
          <button type="button" className="meeting-ask__clear" onClick={() => void clear(view.meeting.id)}>
            Clear
          </button>
        )}
        <button type="button" className="meetings-icon-button" aria-label="Close" title="Close" onClick={onClose}>
          <Icon name="close" size={14} />
        </button>
      </header>
      <div className="meeting-ask__thread" ref={thread}>
        {intro ? (
          <div className="meeting-ask__intro">
            <h3>Ask anything about this meeting</h3>
            <p>Answers come from the transcript, with links to the moment it was said.</p>
            {available && (
              <div className="meeting-ask__suggestions">
                {SUGGESTIONS.map((text) => (
                  <button key={text} type="button" className="meeting-ask__suggestion" onClick={() => state.send(text)}>
                    {text}
                  </button>
                ))}
              </div>
            )}
          </div>
        ) : (
          <>
            {chat.map((message, i) =>
              message.role === "user" ? (
                <p key={i} className="meeting-ask__question">
                  {message.content}
                </p>
              ) : (
                <div key={i} className="meeting-ask__answer">
                  <AnswerText view={view} text={message.content} />
                </div>
              ),
            )}
            {state.pending !== null && (
              <>
                <p className="meeting-ask__question">{state.pending}</p>
                <span className="meeting-ask__dots" role="status" aria-label="Answering">
                  <span />
                  <span />
                  <span />
                </span>
              </>
            )}
          </>
        )}
        {state.error !== null && (
          <p className="meeting-ask__error" role="alert">
            {state.error}
          </p>
        )}
      </div>
      <form
        className="meeting-ask__composer"
        onSubmit={(event) => {
          event.preventDefault();
          state.send(state.typed);
        }}
      >
        <textarea
          ref={field}
          rows={1}
          aria-label="Question"
          maxLength={QUESTION_MAX_CHARS}
          placeholder={available ? "Ask anything about this meeting…" : "Available once there’s a transcript"}
          disabled={!available}
          value={state.typed}
          onChange={(event) => state.setTyped(event.currentTarget.value)}
          onKeyDown={onKey}
        />
        <button type="submit" className="meeting-ask__send" aria-label="Ask" title="Ask" disabled={!canSend}>
          <Icon name="arrow" size={15} />
        </button>
      </form>
    </aside>
  );
}
