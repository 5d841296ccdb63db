// The bar's share-and-save button of a finished meeting. Its popover e-mails the AI summary
// through the account service ("share_meeting") and saves the notes as a PDF, the transcript as
// text or the recording. Every outcome stays inside the popover; nothing is retried by itself.
// A Fully Local meeting asks once before its notes leave this computer.
import { useEffect, useRef, useState, type FormEvent } from "react";
import { call, invoke } from "../../bridge";
import { Icon } from "../../kit";
import type { MeetingDetail } from "../types";
import { saveMeetingPdf } from "../exports/pdfNotes";
import { saveTranscriptText } from "../exports/plainTextTranscript";
import { RECIPIENT_MAX_CHARS, saveEntries, shareBody, shareFailure, staysLocal, validRecipient, type SaveKind } from "./shareRequest";
import "./share.css";

export const DONE_SHOWN_MS = 1500;
export const LEAVING_MS = 220;
const POPOVER_WIDTH = 320;

export interface ShareActions {
  share: (body: ReturnType<typeof shareBody>) => Promise<unknown>;
  save: (kind: SaveKind, meeting: MeetingDetail) => Promise<boolean>;
}

export const coreActions: ShareActions = {
  share: (body) => invoke("native_auth_account_operation", { operation: "share_meeting", body }),
  save: async (kind, meeting) => {
    if (kind === "pdf") return saveMeetingPdf(meeting);
    if (kind === "transcript") return saveTranscriptText(meeting);
    const result = await call("meeting_save_audio", { id: meeting.id });
    if (result.status === "error") throw result.error;
    return result.data;
  },
};

type Phase =
  | { kind: "idle" }
  | { kind: "confirm" }
  | { kind: "sending" }
  | { kind: "saving"; entry: SaveKind }
  | { kind: "failed"; message: string }
  | { kind: "done"; title: string; detail: string; leaving: boolean };

const SAVED_DETAIL: Record<SaveKind, string> = { pdf: "Your PDF is ready.", transcript: "Your transcript is ready.", audio: "Your audio is ready." };
const SAVE_NOUN: Record<SaveKind, string> = { pdf: "PDF", transcript: "transcript", audio: "audio" };

function saveFailed(kind: SaveKind, error: unknown): string {
  if (kind === "audio" && typeof error === "string" && error.trim() !== "") return error;
  return `Couldn’t save the ${SAVE_NOUN[kind]}. Try again.`;
}

export function ShareMenu({ meeting, signedIn, actions = coreActions }: { meeting: MeetingDetail; signedIn: boolean; actions?: ShareActions }) {
  const [place, setPlace] = useState<{ top: number; left: number } | null>(null);
  const [phase, setPhase] = useState<Phase>({ kind: "idle" });
  const [recipient, setRecipient] = useState("");
  const button = useRef<HTMLButtonElement>(null);
  const popover = useRef<HTMLDivElement>(null);
  const field = useRef<HTMLInputElement>(null);
  const timers = useRef<Array<ReturnType<typeof setTimeout>>>([]);
  const confirmedLocal = useRef(new Set<string>());
  const shown = useRef(meeting.id);
  shown.current = meeting.id;

  const stopTimers = () => timers.current.splice(0).forEach(clearTimeout);
  useEffect(() => stopTimers, []);
  useEffect(() => {
    stopTimers();
    setPlace(null);
    setRecipient("");
    setPhase({ kind: "idle" });
  }, [meeting.id]);
  useEffect(() => {
    if (!place) return;
    const press = (event: MouseEvent) => {
      const target = event.target as Node;
      if (!popover.current?.contains(target) && !button.current?.contains(target)) setPlace(null);
    };
    const key = (event: KeyboardEvent) => event.key === "Escape" && setPlace(null);
    document.addEventListener("mousedown", press);
    document.addEventListener("keydown", key);
    return () => {
      document.removeEventListener("mousedown", press);
      document.removeEventListener("keydown", key);
    };
  }, [place]);
  useEffect(() => {
    if (place && signedIn && meeting.summary) field.current?.focus();
  }, [place, signedIn, meeting.summary]);

  const entries = saveEntries(meeting);
  if (!meeting.summary && entries.length === 0) return null;
  const busy = phase.kind === "sending" || phase.kind === "saving";

  const toggle = () => {
    if (place) return setPlace(null);
    const rect = button.current!.getBoundingClientRect();
    setPlace({ top: rect.bottom + 8, left: Math.max(12, Math.min(rect.right - POPOVER_WIDTH, window.innerWidth - POPOVER_WIDTH - 12)) });
    if (phase.kind === "done" || phase.kind === "failed" || phase.kind === "confirm") setPhase({ kind: "idle" });
  };
  const finish = (title: string, detail: string) => {
    setPhase({ kind: "done", title, detail, leaving: false });
    timers.current.push(
      setTimeout(() => {
        setPhase({ kind: "done", title, detail, leaving: true });
        timers.current.push(
          setTimeout(() => {
            setPlace(null);
            setPhase({ kind: "idle" });
          }, LEAVING_MS),
        );
      }, DONE_SHOWN_MS),
    );
  };
  // Late replies of another meeting's request change nothing here.
  const mine = (id: string) => shown.current === id;

  const send = async (confirmed = false) => {
    if (!meeting.summary || !signedIn || busy || !validRecipient(recipient)) return;
    stopTimers();
    if (staysLocal(meeting) && !confirmed && !confirmedLocal.current.has(meeting.id)) return setPhase({ kind: "confirm" });
    confirmedLocal.current.add(meeting.id);
    const id = meeting.id;
    const to = recipient.trim();
    setPhase({ kind: "sending" });
    try {
      await actions.share(shareBody({ ...meeting, summary: meeting.summary }, to));
      if (!mine(id)) return;
      setRecipient("");
      finish("Sent", to);
    } catch (error) {
      if (mine(id)) setPhase({ kind: "failed", message: shareFailure(typeof error === "string" ? error : "") });
    }
  };
  const save = async (kind: SaveKind) => {
    if (busy) return;
    stopTimers();
    const id = meeting.id;
    setPhase({ kind: "saving", entry: kind });
    try {
      const saved = await actions.save(kind, meeting);
      if (!mine(id)) return;
      if (saved) finish("Saved", SAVED_DETAIL[kind]);
      else setPhase({ kind: "idle" });
    } catch (error) {
      if (mine(id)) setPhase({ kind: "failed", message: saveFailed(kind, error) });
    }
  };
  const onSubmit = (event: FormEvent) => {
    event.preventDefault();
    void send();
  };

  return (
    <>
      <button
        ref={button}
        type="button"
        className="meetings-icon-button"
        aria-label="Share or save"
        title={meeting.summary ? "Email or save this meeting" : "Save this meeting"}
        aria-expanded={place !== null}
        onClick={toggle}
      >
        <Icon name="share" size={16} />
      </button>
      {place && (
        <div ref={popover} role="dialog" aria-label="Share or save this meeting" className={`meeting-share${phase.kind === "done" && phase.leaving ? " is-leaving" : ""}`} style={place}>
          {phase.kind === "done" ? (
            <div className="meeting-share__done" role="status">
              <span className="meeting-share__check" aria-hidden="true">
                <Icon name="check" size={18} />
              </span>
              <strong>{phase.title}</strong>
              <span>{phase.detail}</span>
            </div>
          ) : phase.kind === "confirm" ? (
            <div className="meeting-share__confirm" role="alertdialog" aria-label="Send a Fully Local meeting">
              <h3>Send this meeting’s notes?</h3>
              <p>This is a Fully Local meeting: its notes stay on this computer. Emailing them sends the AI summary to Sorvane’s account service and to {recipient.trim()}.</p>
              <div className="meeting-share__row">
                <button type="button" className="kit-button" onClick={() => setPhase({ kind: "idle" })}>Cancel</button>
                <button type="button" className="kit-button is-primary" onClick={() => void send(true)}>Send anyway</button>
              </div>
            </div>
          ) : (
            <>
              {meeting.summary && (
                <form className="meeting-share__mail" onSubmit={onSubmit}>
                  <h3>Email the AI summary</h3>
                  <p>{signedIn ? "Sorvane sends it with your name on it. Replies come to you." : "Sign in to email meeting notes."}</p>
                  <div className="meeting-share__row">
                    <input
                      ref={field}
                      type="email"
                      aria-label="Recipient's email"
                      placeholder="name@company.com"
                      maxLength={RECIPIENT_MAX_CHARS}
                      value={recipient}
                      disabled={!signedIn || busy}
                      onChange={(event) => {
                        setRecipient(event.currentTarget.value);
                        if (phase.kind === "failed") setPhase({ kind: "idle" });
                      }}
                    />
                    <button type="submit" className="kit-button is-primary" disabled={!signedIn || busy || !validRecipient(recipient)}>
                      {phase.kind === "sending" ? "Sending…" : "Send"}
                    </button>
                  </div>
                </form>
              )}
              <h3>Save to this computer</h3>
              <div className="meeting-share__saves">
                {entries.map((entry) => (
                  <button key={entry.kind} type="button" className="meeting-share__save" disabled={busy} onClick={() => void save(entry.kind)}>
                    <Icon name={entry.kind === "audio" ? "waveform" : entry.kind === "pdf" ? "note" : "book"} size={16} />
                    <span>{phase.kind === "saving" && phase.entry === entry.kind ? (entry.kind === "pdf" ? "Making the PDF…" : "Saving…") : entry.label}</span>
                    {entry.detail && <span className="meeting-share__detail">{entry.detail}</span>}
                  </button>
                ))}
              </div>
              {phase.kind === "failed" && (
                <p className="meeting-share__error" role="alert">
                  {phase.message}
                </p>
              )}
            </>
          )}
        </div>
      )}
    </>
  );
}
