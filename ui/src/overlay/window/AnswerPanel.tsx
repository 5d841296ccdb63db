import { useEffect, useLayoutEffect, useRef, type KeyboardEvent, type Ref } from "react";
import { AnswerMarkdown, AnswerSources } from "../../assistant/AnswerMarkdown";
import { firstAnswerLine, keyCaps, questionSize } from "../../assistant/answerText";
import { CardList, type SpeedTestHooks } from "../../assistant/cards/CardList";
import type { AnswerTurn, OverlayState } from "./controller";
import { CloseGlyph, LogoMark, MicGlyph } from "./glyphs";
import type { HotkeyIssue } from "../../settings/shortcuts/hotkeyStatus";

export interface AnswerPanelProps {
  state: Pick<
    OverlayState,
    | "turns"
    | "pendingQuestion"
    | "pastedResult"
    | "collapsed"
    | "followUpAllowed"
    | "commandHotkey"
    | "workingPhrase"
    | "answerCopied"
    | "pastedCopied"
    | "measurementSystem"
    | "services"
    | "speedTestIps"
    | "ipCopied"
  >;
  speedTest: Omit<SpeedTestHooks, "baseUrl">;
  copyIp(ip: string): void;
  notch: boolean;
  /** Set when the desktop refused the Assistant hotkey: the follow-up hint says so instead. */
  commandIssue?: HotkeyIssue | null;
  /** Opens the Shortcuts section of Settings. */
  chooseShortcut?(): void;
  setCollapsed(collapsed: boolean): void;
  reset(): void;
  copy(text: string, which: "answer" | "pasted"): void;
  openUrl(url: string): void;
  focusWindow?(): void;
  frameRef?: Ref<HTMLDivElement>;
  glassRef?: Ref<HTMLDivElement>;
}

/** The number of questions the panel shows: the turns and a pending one. */
export function questionCount(turns: AnswerTurn[], pendingQuestion: string | null): number {
  return turns.length + (pendingQuestion !== null ? 1 : 0);
}

function KeyCaps({ hotkey }: { hotkey: string }) {
  return (
    <span className="keycaps">
      {keyCaps(hotkey).map((k, i) => (
        <kbd key={i}>{k}</kbd>
      ))}
    </span>
  );
}

function FollowUpHint({ hotkey, compact, issue, choose }: { hotkey: string; compact: boolean; issue: HotkeyIssue | null; choose?(): void }) {
  if (issue) {
    return (
      <button
        type="button"
        className="answer-followup answer-followup--inactive"
        title={`The Assistant shortcut does not work: ${issue.reason}. Choose another in Settings.`}
        data-followup-inactive
        onClick={choose}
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

const hasSpeedTest = (turn: AnswerTurn) => turn.assistant.cards.some((c) => c.type === "speed_test");

/** A question as a heading; long questions get a smaller size. */
function QuestionHeading({ text }: { text: string }) {
  const size = questionSize(text);
  return <h2 className={`answer-question${size === "short" ? "" : ` answer-question--${size}`}`}>{text}</h2>;
}

function CloseButton({ reset }: { reset(): void }) {
  return (
    <button type="button" className="answer-icon-button" aria-label="Close answer" title="Close (Esc)" onClick={reset}>
      <CloseGlyph />
    </button>
  );
}

export function AnswerPanel(props: AnswerPanelProps) {
  const { turns, pendingQuestion, pastedResult, collapsed, followUpAllowed, commandHotkey, workingPhrase, answerCopied, pastedCopied, services } = props.state;
  const { notch, reset } = props;
  const n = questionCount(turns, pendingQuestion);
  const pastedView = pastedResult !== null && turns.length === 0;
  const last = turns.length > 0 ? turns[turns.length - 1] : null;
  const collapsedView = collapsed && last !== null && pendingQuestion === null;
  const lastIp = last && hasSpeedTest(last) ? (props.state.speedTestIps[last.turnId] ?? null) : null;
  const frame = useRef<HTMLDivElement | null>(null);
  const reading = useRef<HTMLDivElement | null>(null);
  const hadTurns = useRef(false);

  // When the first turn arrives, take the keyboard so Escape reaches the panel.
  useEffect(() => {
    const has = turns.length > 0;
    if (has && !hadTurns.current) {
      props.focusWindow?.();
      const id = requestAnimationFrame(() => frame.current?.focus({ preventScroll: true }));
      hadTurns.current = true;
      return () => cancelAnimationFrame(id);
    }
    hadTurns.current = has;
  }, [turns.length, props]);

  // The newest question starts at the top of the reading area, with room below it.
  const asking = pendingQuestion !== null;
  const lastTurnId = last?.turnId;
  useLayoutEffect(() => {
    const area = reading.current;
    if (!area) return;
    const sections = Array.from(area.querySelectorAll<HTMLElement>("[data-answer-section]"));
    for (const s of sections) s.style.minHeight = "";
    const lastSection = sections[sections.length - 1];
    if (lastSection && area.scrollHeight > area.clientHeight) {
      lastSection.style.minHeight = `${area.clientHeight}px`;
      area.scrollTop = lastSection.offsetTop - area.offsetTop;
    }
  }, [lastTurnId, collapsed, asking]);

  if (turns.length === 0 && pendingQuestion === null && !pastedView) return null;

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === "Escape") {
      e.preventDefault();
      reset();
    }
  };
  const setFrame = (el: HTMLDivElement | null) => {
    frame.current = el;
    if (typeof props.frameRef === "function") props.frameRef(el);
    else if (props.frameRef) (props.frameRef as { current: HTMLDivElement | null }).current = el;
  };

  if (collapsedView && last) {
    return (
      <div className={`answer-panel answer-panel--collapsed${notch ? " answer-panel--notch" : ""}`} ref={setFrame} tabIndex={-1} onKeyDown={onKeyDown} data-answer-panel>
        <div className="answer-glass" ref={props.glassRef}>
          <div className="answer-collapsed">
            <div className="answer-collapsed__text">
              <div className="answer-collapsed__question">
                {last.userText || "Assistant"}
                {n > 1 && <span className="answer-quiet"> · {n} questions</span>}
              </div>
              <div className="answer-collapsed__line">{firstAnswerLine(last.assistant.text)}</div>
            </div>
            <button type="button" className="answer-icon-button" aria-label="Expand answer" onClick={() => props.setCollapsed(false)}>
              <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true">
                <path d="M3 4.5 6 7.5 9 4.5" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" strokeLinejoin="round" />
              </svg>
            </button>
            {followUpAllowed && <FollowUpHint hotkey={commandHotkey} compact issue={props.commandIssue ?? null} choose={props.chooseShortcut} />}
            <CloseButton reset={reset} />
          </div>
        </div>
      </div>
    );
  }

  return (
    <div className={`answer-panel${notch ? " answer-panel--notch" : ""}`} ref={setFrame} tabIndex={-1} onKeyDown={onKeyDown} data-answer-panel>
      <div className="answer-glass" ref={props.glassRef}>
        {!notch && (
          <div className="answer-header">
            <LogoMark size={15} />
            <span className="answer-header__title">{n > 1 ? `${n} questions` : "Assistant"}</span>
            <span className="answer-header__spacer" />
            {turns.length > 0 && pendingQuestion === null && (
              <button type="button" className="answer-icon-button" aria-label="Collapse answer" onClick={() => props.setCollapsed(true)}>
                <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true">
                  <path d="M3 7.5 6 4.5 9 7.5" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" strokeLinejoin="round" />
                </svg>
              </button>
            )}
            <CloseButton reset={reset} />
          </div>
        )}
        {pastedView && pastedResult ? (
          <div className="answer-pasted">
            {pastedResult.question && <div className="answer-quiet">{pastedResult.question}</div>}
            <div className="answer-pasted__where">
              <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true">
                <path d="M2 6.4 4.8 9 10 3.2" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round" />
              </svg>
              Written into {pastedResult.app || "your app"}
            </div>
            <div className="answer-pasted__text">{pastedResult.text}</div>
            <div className="answer-footer">
              <button type="button" className="answer-button" onClick={() => props.copy(pastedResult.text, "pasted")}>
                {pastedCopied ? "Copied" : "Copy"}
              </button>
            </div>
            <div className="answer-pasted__bar" />
          </div>
        ) : (
          <>
            <div className={`answer-reading${notch ? " answer-reading--notch" : ""}`} ref={reading}>
              {turns.map((turn) => {
                const speedTest = hasSpeedTest(turn);
                return (
                  <section key={turn.turnId} className="answer-section" data-answer-section>
                    {turn.userText && !speedTest && <QuestionHeading text={turn.userText} />}
                    <CardList
                      cards={turn.assistant.cards}
                      measurementSystem={props.state.measurementSystem}
                      turnId={turn.turnId}
                      openUrl={props.openUrl}
                      speedTest={{ ...props.speedTest, baseUrl: services.speedTestUrl }}
                    />
                    {!speedTest && <AnswerMarkdown markdown={turn.assistant.text} openUrl={props.openUrl} />}
                    <AnswerSources
                      citations={turn.assistant.citations}
                      sourceUrl={turn.assistant.sourceUrl}
                      redirectHost={services.groundingRedirectHost}
                      openUrl={props.openUrl}
                    />
                  </section>
                );
              })}
              {pendingQuestion !== null && (
                <section className="answer-section answer-section--pending" data-answer-section aria-live="polite">
                  {pendingQuestion && <QuestionHeading text={pendingQuestion} />}
                  <div className="answer-working">
                    <LogoMark size={13} />
                    <span>{workingPhrase ?? "Working"}…</span>
                  </div>
                  <div className="answer-skeleton">
                    <i />
                    <i />
                    <i />
                  </div>
                </section>
              )}
            </div>
            <div className="answer-footer">
              {pendingQuestion !== null ? (
                <button type="button" className="answer-button" aria-keyshortcuts="Escape" onClick={reset}>
                  Cancel <kbd aria-hidden="true">esc</kbd>
                </button>
              ) : (
                <>
                  {notch && (
                    <button type="button" className="answer-icon-button" aria-label="Collapse answer" onClick={() => props.setCollapsed(true)}>
                      <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true">
                        <path d="M3 7.5 6 4.5 9 7.5" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" strokeLinejoin="round" />
                      </svg>
                    </button>
                  )}
                  {followUpAllowed && <FollowUpHint hotkey={commandHotkey} compact={false} issue={props.commandIssue ?? null} choose={props.chooseShortcut} />}
                  <span className="answer-header__spacer" />
                  {lastIp && (
                    <button type="button" className="answer-button answer-button--ip" title="Copy IP address" onClick={() => props.copyIp(lastIp)} data-ip-button>
                      <span className="answer-quiet">Your IP</span> {props.state.ipCopied ? "Copied" : lastIp}
                    </button>
                  )}
                  <button type="button" className="answer-button" onClick={() => last && props.copy(last.assistant.text, "answer")}>
                    {answerCopied ? "Copied" : "Copy"}
                  </button>
                  <button type="button" className="answer-button answer-button--primary" aria-keyshortcuts="Escape" onClick={reset}>
                    Done <kbd aria-hidden="true">esc</kbd>
                  </button>
                </>
              )}
            </div>
          </>
        )}
      </div>
    </div>
  );
}
