import { FollowUpHint, FoldButton } from "./answerParts";
import type { OverlayState } from "./controller";

/** What was written into the focused app in place of an answer, with a way to copy it. */
export function PastedAnswer({ result, copied, copy }: { result: NonNullable<OverlayState["pastedResult"]>; copied: boolean; copy(text: string): void }) {
  return (
    <div className="answer-pasted">
      {result.question && <div className="answer-quiet">{result.question}</div>}
      <div className="answer-pasted__where">
        <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true">
          <path d="M2 6.4 4.8 9 10 3.2" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round" />
        </svg>
        Written into {result.app || "your app"}
      </div>
      <div className="answer-pasted__text">{result.text}</div>
      <div className="answer-footer">
        <button type="button" className="answer-button" onClick={() => copy(result.text)}>
          {copied ? "Copied" : "Copy"}
        </button>
      </div>
      <div className="answer-pasted__bar" />
    </div>
  );
}

/** The answer's buttons: Cancel while a question is worked on, then fold, follow-up, IP, Copy and Done. */
export function AnswerFooter(props: {
  pending: boolean;
  notch: boolean;
  followUpAllowed: boolean;
  commandHotkey: string;
  lastIp: string | null;
  ipCopied: boolean;
  answerCopied: boolean;
  reset(): void;
  collapse(): void;
  copyIp(ip: string): void;
  copyAnswer(): void;
}) {
  const { lastIp, reset } = props;
  return (
    <div className="answer-footer">
      {props.pending ? (
        <button type="button" className="answer-button" aria-keyshortcuts="Escape" onClick={reset}>
          Cancel <kbd aria-hidden="true">esc</kbd>
        </button>
      ) : (
        <>
          {props.notch && <FoldButton expand={false} onClick={props.collapse} />}
          {props.followUpAllowed && <FollowUpHint hotkey={props.commandHotkey} compact={false} />}
          <span className="answer-header__spacer" />
          {lastIp && (
            <button type="button" className="answer-button answer-button--ip" title="Copy IP address" onClick={() => props.copyIp(lastIp)} data-ip-button>
              <span className="answer-quiet">Your IP</span> {props.ipCopied ? "Copied" : lastIp}
            </button>
          )}
          <button type="button" className="answer-button" onClick={props.copyAnswer}>
            {props.answerCopied ? "Copied" : "Copy"}
          </button>
          <button type="button" className="answer-button answer-button--primary" aria-keyshortcuts="Escape" onClick={reset}>
            Done <kbd aria-hidden="true">esc</kbd>
          </button>
        </>
      )}
    </div>
  );
}
