// The open meeting: the bar with its actions, the head, the tabs with the people strip, the tab's
// content and the player. Without a meeting, the page's welcome.
import { useEffect, useRef, useState, type MouseEvent, type ReactNode } from "react";
import { Icon, PageToneControl, pageToneAttribute, readPageTone, writePageTone, type PageTone } from "../kit";
import { ExportActions } from "./ExportActions";
import { ShareMenu } from "./share/ShareMenu";
import type { MeetingDetail } from "./types";

export const COPIED_SHOWN_MS = 1400;
export type MeetingTab = "transcript" | "notes";

export interface MeetingDocumentProps {
  meeting: MeetingDetail | null;
  signedIn: boolean;
  notice: ReactNode;
  tab: MeetingTab;
  onTab: (tab: MeetingTab) => void;
  onDelete: () => void;
  onNotice: (text: string) => void;
  onDrag: (event: MouseEvent<HTMLElement>) => void;
  head: ReactNode;
  people: ReactNode;
  content: ReactNode;
  player: ReactNode;
  /** The bar's last tool: the Ask panel's toggle. */
  askToggle?: ReactNode;
  /** The question field under the sheet while the Ask panel is closed. */
  askDock?: ReactNode;
}

export const WELCOME_TEXT =
  "Start a meeting for a call or a conversation in the room, import a recording or a link, or transcribe whatever your computer is playing. Sorvane writes the transcript and an AI summary, and you can ask AI about any of it.";

function Welcome({ signedIn }: { signedIn: boolean }) {
  return (
    <div className="meetings-welcome">
      <span className="meetings-welcome__icon" aria-hidden="true">
        <Icon name="meeting" size={30} />
      </span>
      <h2>{signedIn ? "Start your next meeting" : "Sign in to use Meetings"}</h2>
      <p>{WELCOME_TEXT}</p>
      {signedIn && <p className="meetings-welcome__line">Works with Zoom, Meet, Teams, and any call · YouTube and podcast links · imports up to 60 minutes</p>}
    </div>
  );
}

export function MeetingDocument(props: MeetingDocumentProps) {
  const { meeting, tab } = props;
  const [tone, setTone] = useState<PageTone>(() => readPageTone("meetings"));
  const [copied, setCopied] = useState(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(copiedTimer.current), []);
  const onCopied = () => {
    setCopied(true);
    clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => setCopied(false), COPIED_SHOWN_MS);
  };
  const busy = meeting !== null && (meeting.status === "recording" || meeting.status === "transcribing");

  return (
    <section className="meetings-document" data-page-tone={pageToneAttribute(tone)} aria-label={meeting ? "Open meeting" : undefined}>
      <div className="meetings-bar" onMouseDown={props.onDrag}>
        <div className="meetings-bar__tools" onMouseDown={(e) => e.stopPropagation()}>
          <PageToneControl
            value={tone}
            onChange={(next) => {
              setTone(next);
              writePageTone("meetings", next);
            }}
          />
          {meeting && (
            <>
              {copied && <span className="meetings-bar__copied" role="status">Copied</span>}
              <div className="meetings-bar__exports" data-slot="exports">
                {!busy && <ShareMenu meeting={meeting} signedIn={props.signedIn} />}
                {!busy && <ExportActions meeting={meeting} tab={tab} onCopied={onCopied} onNotice={props.onNotice} />}
              </div>
              <button
                type="button"
                className="meetings-icon-button is-danger"
                aria-label="Delete"
                title="Delete"
                disabled={busy}
                onClick={props.onDelete}
              >
                <Icon name="trash" size={16} />
              </button>
              {props.askToggle}
            </>
          )}
        </div>
      </div>
      {props.notice}
      {meeting ? (
        <>
          <div className="meetings-sheet">
            {props.head}
            <div className="meetings-tabs-row">
              <div className="meetings-tabs" role="tablist" aria-label="Meeting views">
                {(["transcript", "notes"] as const).map((id) => (
                  <button key={id} type="button" role="tab" aria-selected={tab === id} className="meetings-tab" onClick={() => props.onTab(id)}>
                    {id === "transcript" ? "Transcript" : "AI Summary"}
                  </button>
                ))}
              </div>
              {props.people}
            </div>
            <div className="meetings-tab-content" role="tabpanel">
              {props.content}
            </div>
          </div>
          {props.askDock}
          {props.player}
        </>
      ) : (
        <Welcome signedIn={props.signedIn} />
      )}
    </section>
  );
}
