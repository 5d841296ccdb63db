// The Ask panel's memory for as long as the page lives: the typed text, the question waiting for
// its answer and the last failure, each tied to its meeting, and the last seed taken. The
// question and its answer reach the thread only through the meeting record, which the core
// appends to; nothing here is written to web storage.
import { useCallback, useEffect, useRef, useState } from "react";
import { call, type CallResult } from "../../bridge";

/** The most a question may hold. */
export const QUESTION_MAX_CHARS = 600;

export type AskQuestion = (meetingId: string, question: string) => Promise<CallResult<null>>;
export const askThroughCore: AskQuestion = (id, question) => call("meeting_ask", { id, question });

export interface AskSeed {
  key: string | number;
  text: string;
}

export interface AskState {
  typed: string;
  setTyped: (text: string) => void;
  /** The question this meeting waits on, or null. */
  pending: string | null;
  /** The failure of this meeting's last question, or null. */
  error: string | null;
  send: (text: string) => void;
}

export function useAsk(meetingId: string | null, available: boolean, seed: AskSeed | null, ask: AskQuestion): AskState {
  const [typed, setTypedState] = useState("");
  const [pending, setPending] = useState<{ meetingId: string; question: string } | null>(null);
  const [error, setError] = useState<{ meetingId: string; message: string } | null>(null);
  const typedNow = useRef("");
  const shown = useRef(meetingId);
  shown.current = meetingId;
  const pendingNow = useRef(pending);
  pendingNow.current = pending;
  const seedTaken = useRef<AskSeed["key"] | null>(null);

  const setTyped = useCallback((text: string) => {
    typedNow.current = text.slice(0, QUESTION_MAX_CHARS);
    setTypedState(typedNow.current);
  }, []);

  // Another meeting starts with an empty field; its pending question and failure stay its own.
  useEffect(() => setTyped(""), [meetingId, setTyped]);

  const send = useCallback(
    (text: string) => {
      const question = text.trim().slice(0, QUESTION_MAX_CHARS);
      const id = shown.current;
      if (question === "" || id === null || !available || pendingNow.current?.meetingId === id) return;
      setTyped("");
      setError(null);
      const asked = { meetingId: id, question };
      pendingNow.current = asked;
      setPending(asked);
      void ask(id, question)
        .catch((failure: unknown): CallResult<null> => ({ status: "error", error: String(failure) }))
        .then((result) => {
          if (result.status === "error") {
            setError({ meetingId: id, message: result.error });
            // The question comes back to its own meeting's empty field; new typing wins.
            if (shown.current === id && typedNow.current === "") setTyped(question);
          }
          setPending((now) => (now?.meetingId === id ? null : now));
        });
    },
    [available, ask, setTyped],
  );

  useEffect(() => {
    if (!seed || seed.key === seedTaken.current || !available || meetingId === null) return;
    seedTaken.current = seed.key;
    send(seed.text);
  }, [seed, available, meetingId, send]);

  return {
    typed,
    setTyped,
    pending: pending && pending.meetingId === meetingId ? pending.question : null,
    error: error && error.meetingId === meetingId ? error.message : null,
    send,
  };
}
